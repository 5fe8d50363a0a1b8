// Reads arbitrary bytes as minisign key and signature files, both as the files themselves and
// as their Base64 text, then verifies whatever was read. Nothing may crash or read out of bounds.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/minisign.hpp"

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sodium_init() < 0) std::abort();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string encoded = base64(input);
  for (const std::string_view text : {input, std::string_view(encoded)}) {
    auto key = qvl::update::read_public_key(text);
    auto signature = qvl::update::read_signature(text);
    if (signature) {
      (void)qvl::update::check_signed_version(signature->trusted_comment, "0.2.0", true);
      if (key) (void)qvl::update::verify_signature(input, *signature, *key);
    }
  }
  return 0;
}
