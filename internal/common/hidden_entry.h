// The hidden entry's byte rules: how the bytes typed at a console or terminal
// with echo off become one entry. The platform decides what each byte does
// (a KeyMap); collectHiddenEntry reads one byte at a time and applies it,
// so the rules are the same whatever the terminal calls around them.
#pragma once

#include "internal/common/secret.h"
#include "internal/common/streams.h"
#include "internal/vpnproto/error.h"

namespace common {

enum class KeyEffect {
  Collect,     // the byte is part of the entry
  Erase,       // drop the last character collected, if there is one
  Ignore,      // as if it were not typed
  Complete,    // the entry is complete; nothing after it is read
  EndOfInput,  // like the end of the input
};

using KeyMap = KeyEffect (*)(unsigned char byte);

// A Windows console without line input: Enter delivers a carriage return,
// which completes the entry; a line feed is ignored; backspace is 0x08.
KeyEffect consoleKey(unsigned char byte);

// A POSIX terminal without canonical mode: Enter delivers a carriage return
// or, translated by the terminal, a line feed; both complete the entry.
// Backspace sends DEL (0x7F) or 0x08; Ctrl+D (0x04) is the end of input.
KeyEffect terminalKey(unsigned char byte);

// Reads the entry from in, one byte per read. The end of the input completes
// an entry that has bytes and fails one without with "EOF"; a failed read
// fails the entry with its error text. A read that brings nothing is
// repeated. Erasing takes the last character: the whole UTF-8 sequence at
// the end, or a single byte where the bytes at the end are no well-formed
// sequence, so that an entry never ends in a piece of a character.
vpnproto::Result<SecretBuffer> collectHiddenEntry(Input& in, KeyMap keys);

}  // namespace common
