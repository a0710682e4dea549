// Names and texts that more than one part of the program uses: start-up and
// its configuration, the presentation session and the self-installation each
// take them from here, so that none of them spells its own copy.
#pragma once

namespace velto {

// The application identifier: it names the configuration folder, the desktop
// icon, the bundle marker's content and the single-instance service.
inline constexpr const char* kAppIdentifier = "app.velto.presenter";

// The window that lives for the whole run: the launcher page. The commands of
// the launcher are only answered to it.
inline constexpr const char* kHomeLabel = "home";

// The refusal of the installation commands to any window but "home".
inline constexpr const char* kInstallationRefusal = "Use the desktop app to manage installation";

}  // namespace velto
