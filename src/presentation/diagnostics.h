// The program's only diagnostic output: whole lines on standard error that
// begin with "Velto Presenter: ".
#pragma once

#include <string>
#include <string_view>

namespace velto::presentation {

inline constexpr std::string_view kDiagnosticPrefix = "Velto Presenter: ";

// "Velto Presenter: " + text + a line feed.
std::string diagnostic_line(std::string_view text);

// Writes `line` to standard error in one write and flushes it.
void write_diagnostic(const std::string& line);

}  // namespace velto::presentation
