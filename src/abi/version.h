// What GetLibraryVersion answers: the declared version (project() in CMakeLists.txt), marked
// when the build's compiled-in settings are not the defaults.
#ifndef CORVANE_ABI_VERSION_H
#define CORVANE_ABI_VERSION_H

#include <string>
#include <string_view>

namespace corvane {

// The settings that make a build another operator's.
struct BuildSettings {
  std::string_view endpoint;
  std::string_view primary_service_id;
  std::string_view secondary_service_id;
  unsigned long io_timeout_seconds;
};

// "+custom" is build metadata in the semantic-versioning sense: the same code and the same
// version, built for settings of its own. A host that compares versions ignores it; a person
// reading a support log sees at once that the build is not the stock one.
inline constexpr std::string_view kCustomSuffix = "+custom";

// version, with kCustomSuffix when `build` differs from `defaults`. Service ids are
// hexadecimal, so their case does not count.
std::string VersionText(std::string_view version, const BuildSettings& build,
                        const BuildSettings& defaults);

// VersionText for this build's own settings.
const std::string& LibraryVersion();

}  // namespace corvane

#endif
