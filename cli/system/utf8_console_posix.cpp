/*
 * Leaves the streams alone: `m_streams` stays null, and the empty `Streams` gives unique_ptr the
 * complete type its deleter needs.
 */
#include "cli/system/utf8_console.h"

struct Utf8Console::Streams {};

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;
