#pragma once
// The closing message of a run that delivered text: what polished it, and whether it reached
// the application or waits on the clipboard. Pure functions of what the run knows.
#include "cleanup/Cleaner.h"
#include "insertion/Inserter.h"

#include <string>

namespace tarnwick {

// A dictation's message: who polished the text ("Pasted", "Pasted · private", "Pasted · <note>",
// "Pasted · on-device cleanup").
std::string dictationMessage(const Cleaner::Result& result, bool privateMode);

// The message after delivery: `message` when the keys went to an application known to take
// them; otherwise that the text waits on the clipboard, and the keys to paste it with.
// `typed` is false when nothing could type for the user or no application was to receive it.
std::string deliveredMessage(std::string message, bool typed, const PasteOutcome& outcome);

}  // namespace tarnwick
