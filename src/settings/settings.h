// The settings file: an operator's endpoint, identifiers, time limits, trusted CA, proxy,
// log and the meanings of the service's payStatus values and codes, read as text. Pure: the caller
// reads the file (through the port) and hands its text over; the library, the sandbox and the till
// all read the same shape with it.
#ifndef CORVANE_SETTINGS_SETTINGS_H
#define CORVANE_SETTINGS_SETTINGS_H

#include <optional>
#include <string>
#include <string_view>

#include "diag/log_settings.h"
#include "payflow/meanings.h"
#include "pipeline/transport.h"

namespace corvane {

struct ServiceSettings {
  std::string endpoint;  // scheme and host[:port], no path: "https://pay.example.com"
  std::string primary_service_id;
  std::string secondary_service_id;
};

struct Settings {
  ServiceSettings service;
  TransportSettings transport;
  std::string ca_file;   // a PEM file, the path resolved; empty: none
  int ca_file_line = 0;  // where the file named it, for an error found when reading it
  LogSettings log;
  int log_file_line = 0;  // where the file named the log's file, for its folder's check
  PayMeanings meanings;   // each list the defaults', unless [meanings] names it
};

// Why a settings file was refused; line 0 when the problem is not on one line.
struct SettingsError {
  std::string file;
  int line = 0;
  std::string problem;
  // "settings file FILE, line N: PROBLEM" (", line N" only when there is one).
  std::string Text() const;
};

// The settings of the file at path (UTF-8; for the error texts and the folder that relative
// paths start from) whose contents are text: defaults, with what the file names in their
// place. Either *settings is filled in, or the error comes back and *settings is untouched.
std::optional<SettingsError> ParseSettings(std::string_view text, const std::string& path,
                                           const Settings& defaults, Settings* settings);

// The folder part of a path, separator included ("" for a bare name): '/' on every
// platform, and '\\' as well, since Windows paths reach us in either form.
std::string FolderOf(const std::string& path);

}  // namespace corvane

#endif
