// Byte-level passes over JSON text that run before it is parsed: mending the
// escapes of lone UTF-16 surrogates, which browsers write but strict parsers
// refuse, and measuring how deep the text nests, so that deep input is
// refused with its own text before a parser builds anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::platform {

// Rewrites, in place, every \u escape of a lone surrogate (a high surrogate
// that no \u escape of a low surrogate follows at once, or a low surrogate
// without a high one before it) as \ufffd, the replacement character. The
// text keeps its length; a valid pair and every other byte stay as they
// are. An escaped backslash followed by "u" is not an escape. Meant for text
// that is then parsed: anything malformed is left for the parser to refuse.
// Gives the number of escapes rewritten.
std::size_t replace_lone_surrogate_escapes(std::string& text);

// The deepest nesting of arrays and objects in JSON text (0 for a scalar),
// brackets inside strings not counted. Stops reading once `stop_above` is
// passed and gives `stop_above + 1` then. Malformed text gives some number;
// its parser refuses it anyway.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_above);

}  // namespace velto::platform
