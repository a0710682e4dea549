// Diagnostic lines on standard error.
#include "src/presentation/diagnostics.h"

#include <cstdio>

namespace velto::presentation {

std::string diagnostic_line(std::string_view text) {
  std::string line(kDiagnosticPrefix);
  line += text;
  line += '\n';
  return line;
}

void write_diagnostic(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace velto::presentation
