#pragma once
// The launcher's built-in configuration, assembled once into the application context.

#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "site/community.hpp"
#include "url/url.hpp"

namespace qvl {

inline constexpr std::string_view product_name = "QVL Launcher";
inline constexpr std::string_view launcher_version = "0.1.2";
inline constexpr std::string_view app_identifier = "com.quenvale.launcher";

// The nine directives of the side bar page's policy, in order.
std::string content_security_policy();

// The community's addresses belong to the site rules.
using site::community_home;
using site::community_url;

nlohmann::ordered_json updater_settings();
shell::ResolvedPermissions launcher_permissions();
std::optional<shell::RgbaImage> load_window_icon();

// Assembles the whole context; ends the process when a built-in value cannot be read.
shell::AppContext generated_context(shell::AssetProvider page_files);

}  // namespace qvl
