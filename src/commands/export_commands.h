#pragma once
// export_lap_csv: one stored lap and its trace as comma-separated text in a file the user chose.
#include <string>
#include <string_view>

#include "common/result.h"
#include "recorder/lap_store.h"

namespace velomark {

class Dispatcher;

// The whole file: title line, column line (the trace columns' CSV titles), one row per element of d; every line ends
// with "\n".
std::string lap_csv_text(const LapDetail& detail);

// Fixed-point text of the float's exact value, ties to the even digit, a negative value keeping its
// sign (-0.0004 at 3 decimals -> "-0.000").
void append_fixed(std::string& out, float v, int decimals);
// Shortest text that reads back as the same float, never in exponent form, no ".0" (7250).
void append_shortest_plain(std::string& out, float v);

// Writes `text` to a new file beside `path` and renames it over `path` once it is complete, so a
// failed write leaves an existing file as it was. Errors: the system's message + " (os error N)".
Result<void> write_file_replacing(const std::string& path, std::string_view text);

void register_export_commands(Dispatcher& dispatcher);

}  // namespace velomark
