#pragma once
// Spoken form to written form for recognizers that return bare lower-case words: "i" and its
// contractions capitalised, spoken numbers as digits where that can't be misread, and the
// marks dictation users say ("comma", "open quote") as the marks, and the book of a spoken
// Bible reference as the name it is. Sentence capitals and the
// closing period are the cleanup's job; this step only writes what was said.
#include <string>
#include <string_view>

namespace tarnwick::speech {

std::string writtenForm(std::string_view spoken);

}  // namespace tarnwick::speech
