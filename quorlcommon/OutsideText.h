// OutsideText: the one cleaning every writer applies to text that comes from
// outside the system (switch and CEC names, LPAR names, VPD values, trap
// texts, location codes from requests) before it goes into a tagged payload
// or a database line.
#ifndef QUORL_OUTSIDE_TEXT_H
#define QUORL_OUTSIDE_TEXT_H

#include <string>

namespace quorl {

// Every control character (below 0x20, and 0x7F) becomes a blank, so that
// the text cannot end a line or a field its reader relies on. Nothing else
// changes.
std::string blankControls(const std::string& text);

// blankControls, and every double quote made a single quote: the form of a
// text that its writer puts between double quotes, so that the reader's
// quoted-value rule sees one value.
std::string quotableText(const std::string& text);

// The form of a value that its reader takes as one word (serials, FRU
// numbers, location codes and every other value not in double quotes):
// blankControls, the blanks at both ends dropped, every inner blank made
// '_', so that a blank from outside cannot split the value into a stray
// tag. An all-blank text gives "".
std::string oneWordText(const std::string& text);

}  // namespace quorl

#endif
