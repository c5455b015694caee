#include "commands/export_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <type_traits>

#include "commands/dispatcher.h"
#include "commands/local_data_support.h"
#include "core/app_state.h"
#include "platform/os_error.h"

namespace velomark {

namespace {

// Track names come from outside (games, route naming): a line break must not split the title line.
void append_single_line(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

bool append_non_finite(std::string& out, float v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

template <class T>
void append_integer(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string temp_name_for(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char hex[16];
  const auto n = rng();
  for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(n >> (i * 4)) & 0xF];
  // Appended piece by piece: g++ 12 takes `"." + std::string&&` for an overlapping copy (-Wrestrict).
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  name.append(hex, 16);
  name += ".tmp";
  return (target.parent_path() / name).string();
}

CommandAnswer export_lap_csv_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(id, call.args().integer("id"));
  VELOMARK_TRY(path, call.args().text("path"));
  VELOMARK_TRY(detail, with_connection(*(*state)->db, [&](Connection& c) { return load_lap_detail(c, *id); }));
  if (!*detail) return CommandAnswer::error(lap_not_found_text(*id));
  // The database is released: the text and the file are made without holding anyone up.
  const std::string text = lap_csv_text(**detail);
  VELOMARK_TRY_VOID(write_file_replacing(*path, text));
  return CommandAnswer::null();
}

}  // namespace

void append_fixed(std::string& out, float v, int decimals) {
  if (append_non_finite(out, v)) return;
  // The largest float has 39 integer digits; decimals are at most 3 here.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

void append_shortest_plain(std::string& out, float v) {
  if (append_non_finite(out, v)) return;
  // The shortest digits come from the scientific form ("7.25e+03"); they are then placed without
  // an exponent, padded with zeros (1e20 -> 100000000000000000000, not the float's exact digits).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const int n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

std::string lap_csv_text(const LapDetail& detail) {
  const LapTrace& tr = detail.trace;
  std::string out;
  out.reserve(128 + tr.d.size() * 64);
  out += "# Velomark lap export: ";
  append_single_line(out, detail.game);
  out += ' ';
  if (detail.track)
    append_single_line(out, *detail.track);
  else
    out += "unknown track";
  out += " lap ";
  append_integer(out, detail.lap.lapNumber);
  out += ' ';
  append_integer(out, detail.lap.lapTimeMs);
  out += " ms";
  if (!detail.lap.valid) out += " (invalid)";
  out += '\n';
  bool first = true;
  for_each_lap_trace_column([&](const auto& c) {
    if (!first) out += ',';
    first = false;
    out += c.csvTitle;
  });
  out += '\n';

  // The row count is that of d; a shorter column writes 0 in its own form.
  for (std::size_t i = 0; i < tr.d.size(); ++i) {
    first = true;
    for_each_lap_trace_column([&](const auto& c) {
      using T = typename std::decay_t<decltype(c)>::Value;
      const std::vector<T>& column = tr.*c.column;
      const T v = i < column.size() ? column[i] : T{};
      if (!first) out += ',';
      first = false;
      if constexpr (std::is_integral_v<T>) {
        append_integer(out, static_cast<std::int64_t>(v));
      } else if (c.csvDecimals >= 0) {
        append_fixed(out, v, c.csvDecimals);
      } else {
        append_shortest_plain(out, v);
      }
    });
    out += '\n';
  }
  return out;
}

Result<void> write_file_replacing(const std::string& path, std::string_view text) {
  if (path.empty()) return Error{os_error_text(ENOENT)};
  // The system would stop reading the path at the NUL and write somewhere else.
  if (path.find('\0') != std::string::npos) return Error{"The path contains a NUL character"};
  std::filesystem::path target(path);
  // A link is written through, as opening the path would: the link stays, its file is replaced.
  struct stat link_st {};
  if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  if (target.filename().empty()) return Error{os_error_text(EISDIR)};
  if (target.parent_path().empty()) target = std::filesystem::path(".") / target;
  // Replacing a pipe, a device or a folder by a text file is never what the user meant.
  struct stat target_st {};
  if (::stat(target.c_str(), &target_st) == 0 && !S_ISREG(target_st.st_mode)) {
    if (S_ISDIR(target_st.st_mode)) return Error{os_error_text(EISDIR)};
    return Error{"Not a regular file: " + target.string()};
  }

  // Replacing goes through the folder; a file the user may not change stays refused, as opening
  // it for writing would be.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return Error{os_error_text(errno)};

  FdCloser file;
  std::string temp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temp_name_for(target);
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd >= 0 || errno != EEXIST) break;
  }
  if (file.fd < 0) return Error{os_error_text(errno)};

  auto fail = [&](int err) -> Result<void> {
    ::close(file.fd);
    file.fd = -1;
    ::unlink(temp.c_str());
    return Error{os_error_text(err)};
  };

  // A replaced file keeps its permission bits.
  struct stat old_st {};
  if (::stat(target.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode)) (void)::fchmod(file.fd, old_st.st_mode & 07777);

  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(file.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) return fail(errno);
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error{os_error_text(err)};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error{os_error_text(err)};
  }
  return {};
}

void register_export_commands(Dispatcher& d) { d.define("export_lap_csv", export_lap_csv_body); }

}  // namespace velomark
