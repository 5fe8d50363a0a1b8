#pragma once
// A URL the test writes by hand: it must parse.

#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace qvl::testing {

inline url::Url parsed(const std::string& text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(url::Url{});
}

}  // namespace qvl::testing
