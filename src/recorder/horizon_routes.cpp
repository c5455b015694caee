#include "recorder/horizon_routes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>

namespace velomark {
namespace {

using json = nlohmann::json;

constexpr float kCatalogueStartToleranceM = 120.0f;
constexpr float kCatalogueLengthTolerance = 0.02f;
constexpr float kSpanTolerance = 0.06f;
constexpr float kSpanToleranceMinM = 20.0f;
constexpr float kSpanToleranceMaxM = 70.0f;

constexpr float kEarlierLengthWindow = 0.06f;
constexpr float kCompareMinLengthM = 100.0f;
constexpr float kCompareLengthTolerance = 0.05f;
constexpr int kComparePoints = 65;
constexpr float kCompareEndLimitM = 40.0f;
constexpr float kCompareInnerLimitM = 65.0f;
constexpr float kCompareMinSegmentM = 0.1f;
constexpr float kEarlierMaxScoreM = 28.0f;
constexpr float kEarlierMarginM = 8.0f;

// ---- catalogue reading -------------------------------------------------------------------------

struct CatalogueError {
    std::string text;
};

[[noreturn]] void fail(std::string text) { throw CatalogueError{std::move(text)}; }

const json& member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) fail(std::string("missing field `") + name + "`");
    return *it;
}

std::string string_member(const json& object, const char* name) {
    const json& v = member(object, name);
    if (!v.is_string()) fail(std::string("invalid type for `") + name + "`, expected a string");
    return v.get<std::string>();
}

float number_value(const json& v, const char* name) {
    if (!v.is_number()) fail(std::string("invalid type for `") + name + "`, expected a number");
    return static_cast<float>(v.get<double>());
}

std::array<float, 2> pair_member(const json& object, const char* name) {
    const json& v = member(object, name);
    if (!v.is_array() || v.size() != 2) fail(std::string("`") + name + "` must be an array of two numbers");
    return {number_value(v[0], name), number_value(v[1], name)};
}

HorizonRoute read_route(const json& v) {
    if (!v.is_object()) fail("invalid type for a route, expected an object");
    HorizonRoute r;
    r.name = string_member(v, "name");
    r.kind = string_member(v, "kind");
    r.start = pair_member(v, "start");
    r.span = pair_member(v, "span");
    r.length = number_value(member(v, "length"), "length");
    return r;
}

// ---- route geometry ----------------------------------------------------------------------------

float span_tolerance(float span) {
    float t = kSpanTolerance * span;
    if (t < kSpanToleranceMinM) t = kSpanToleranceMinM;
    if (t > kSpanToleranceMaxM) t = kSpanToleranceMaxM;
    return t;
}

struct LapShape {
    float x0, z0, extentX, extentZ, length;
};

bool route_fits(const HorizonRoute& r, std::string_view wanted, const LapShape& s) {
    if (r.kind != wanted) return false;
    const float dx = s.x0 - r.start[0];
    const float dz = s.z0 - r.start[1];
    // Written as "not within" so that a NaN anywhere fails the test.
    if (!(std::sqrt(dx * dx + dz * dz) <= kCatalogueStartToleranceM)) return false;
    if (!(std::fabs(s.length - r.length) <= kCatalogueLengthTolerance * r.length)) return false;
    if (!(std::fabs(s.extentX - r.span[0]) <= span_tolerance(r.span[0]))) return false;
    return std::fabs(s.extentZ - r.span[1]) <= span_tolerance(r.span[1]);
}

struct Point {
    float x, z;
};

// The point at distance t along the trace, interpolated between the samples around it.
std::optional<Point> point_at(const LapTrace& tr, float t) {
    const auto& d = tr.d;
    std::size_t i = static_cast<std::size_t>(std::lower_bound(d.begin(), d.end(), t) - d.begin());
    if (i > d.size() - 1) i = d.size() - 1;
    if (i >= std::min(tr.x.size(), tr.z.size())) return std::nullopt;
    const std::size_t p = i == 0 ? 0 : i - 1;
    float u = (t - d[p]) / std::max(d[i] - d[p], kCompareMinSegmentM);
    if (u < 0.0f) u = 0.0f;
    if (u > 1.0f) u = 1.0f;
    return Point{tr.x[p] + (tr.x[i] - tr.x[p]) * u, tr.z[p] + (tr.z[i] - tr.z[p]) * u};
}

// Lengths that can belong to the same route: both at least 100 m and within 5 % of each other.
bool comparable_lengths(float la, float lb) {
    if (!std::isfinite(la) || !std::isfinite(lb)) return false;
    if (std::min(la, lb) < kCompareMinLengthM) return false;
    return !(std::fabs(la - lb) > kCompareLengthTolerance * std::max(la, lb));
}

// ---- a look at a stored trace text without reading all of it -----------------------------------

// The first distance, first x, first z and last distance of a stored trace, read straight from
// its text. Every earlier Horizon route is a candidate for a new lap, so most stored traces are
// turned down by their start point or length alone; this spares the full read of each of them.
struct TraceProbe {
    float d0, dLast, x0, z0;
};

class ProbeCursor {
public:
    explicit ProbeCursor(std::string_view s) : s_(s) {}
    void ws() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool eat(char c) {
        ws();
        if (at_ >= s_.size() || s_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool peek(char c) {
        ws();
        return at_ < s_.size() && s_[at_] == c;
    }
    // A member name without escapes.
    std::optional<std::string_view> name() {
        if (!eat('"')) return std::nullopt;
        const std::size_t end = s_.find('"', at_);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view n = s_.substr(at_, end - at_);
        if (n.find('\\') != std::string_view::npos) return std::nullopt;
        at_ = end + 1;
        return n;
    }
    // An array of numbers: its first and last elements (nothing when empty). False when the text
    // is not such an array. The body is not checked element by element: a text in which it holds
    // anything but numbers fails the full read anyway, and a nested array or a string cannot pass
    // the first and last elements and the member syntax that follows as numbers and members.
    bool number_array(std::optional<float>& first, std::optional<float>& last) {
        if (!eat('[')) return false;
        const std::size_t close = s_.find(']', at_);
        if (close == std::string_view::npos) return false;
        const std::string_view body = s_.substr(at_, close - at_);
        at_ = close + 1;
        const auto token = [](std::string_view t) {
            const auto b = t.find_first_not_of(" \t\r\n");
            const auto e = t.find_last_not_of(" \t\r\n");
            return b == std::string_view::npos ? std::string_view{} : t.substr(b, e - b + 1);
        };
        const std::string_view all = token(body);
        if (all.empty()) return true;
        const std::size_t firstComma = all.find(',');
        const std::size_t lastComma = all.rfind(',');
        first = number(token(all.substr(0, firstComma)));
        last = number(token(lastComma == std::string_view::npos ? all : all.substr(lastComma + 1)));
        return first && last;
    }

private:
    // A number as the trace reader takes it; nothing for anything it might read differently.
    static std::optional<float> number(std::string_view t) {
        if (t.empty()) return std::nullopt;
        const char* b = t.data();
        const char* e = b + t.size();
        if (t.find_first_of(".eE") == std::string_view::npos) {
            std::int64_t i = 0;
            const auto r = std::from_chars(b, e, i);
            if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
            return static_cast<float>(i);
        }
        float v = 0.0f;
        const auto r = std::from_chars(b, e, v);
        if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
        return v;
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

std::optional<TraceProbe> probe_trace(std::string_view text) {
    ProbeCursor c(text);
    std::optional<float> d0, dLast, x0, z0;
    const auto take = [&](std::string_view col) -> bool {
        std::optional<float> first, last;
        if (!c.number_array(first, last)) return false;
        if (col == "d") {
            d0 = first;
            dLast = last;
        } else if (col == "x") {
            x0 = first;
        } else if (col == "z") {
            z0 = first;
        }
        return true;
    };
    if (c.eat('{')) {
        if (!c.peek('}')) {
            do {
                const auto n = c.name();
                if (!n || !c.eat(':') || !take(*n)) return std::nullopt;
            } while (c.eat(','));
        }
        if (!c.eat('}')) return std::nullopt;
    } else if (c.eat('[')) {
        for (std::string_view col : kLapTraceMembers) {
            if (col != "d" && !c.eat(',')) return std::nullopt;
            if (!take(col)) return std::nullopt;
        }
        if (!c.eat(']')) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!d0 || !dLast || !x0 || !z0) return std::nullopt;
    return TraceProbe{*d0, *dLast, *x0, *z0};
}

// True only when the stored trace certainly cannot pass compare_route_traces against `lap`
// (whose length and start point are given): lengths too far apart, or starts more than 40 m apart.
// Stored distances never decrease, so a trace whose first distance is not below 0 starts at its
// first sample.
bool surely_another_route(std::string_view storedText, float lapLength, Point lapStart) {
    const auto probe = probe_trace(storedText);
    if (!probe) return false;
    if (!comparable_lengths(lapLength, probe->dLast)) return true;
    if (!(probe->d0 >= 0.0f)) return false;
    const float dx = lapStart.x - probe->x0;
    const float dz = lapStart.z - probe->z0;
    return !(std::sqrt(dx * dx + dz * dz) <= kCompareEndLimitM);
}

struct RouteCandidate {
    float score;
    std::string track;
};

}  // namespace

Result<RouteCatalogue> parse_route_catalogue(std::string_view text) {
    try {
        // Duplicate members are refused; nlohmann would silently keep the last one.
        std::vector<std::set<std::string>> open;
        bool duplicate = false;
        std::string duplicateName;
        const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start) {
                open.emplace_back();
            } else if (event == json::parse_event_t::object_end) {
                if (!open.empty()) open.pop_back();
            } else if (event == json::parse_event_t::key && !open.empty()) {
                if (!open.back().insert(parsed.get<std::string>()).second && !duplicate) {
                    duplicate = true;
                    duplicateName = parsed.get<std::string>();
                }
            }
            return true;
        };
        const json doc = json::parse(text.begin(), text.end(), watch);
        if (duplicate) fail("duplicate field `" + duplicateName + "`");
        if (!doc.is_object()) fail("invalid type for the catalogue, expected an object");

        RouteCatalogue cat;
        const json& version = member(doc, "version");
        if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 4294967295ull) {
            fail("invalid value for `version`, expected an integer from 0 to 4294967295");
        }
        cat.version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
        cat.game = string_member(doc, "game");
        const json& routes = member(doc, "routes");
        if (!routes.is_array()) fail("invalid type for `routes`, expected an array");
        cat.routes.reserve(routes.size());
        for (const json& r : routes) cat.routes.push_back(read_route(r));
        return cat;
    } catch (const CatalogueError& e) {
        return Error{e.text};
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

const RouteCatalogue* route_catalogue() {
    // A function-local static: read once, and a second caller during the read waits for it.
    static const std::optional<RouteCatalogue> catalogue = []() -> std::optional<RouteCatalogue> {
        try {
            auto read = parse_route_catalogue(route_catalogue_text());
            if (!read.ok() || read->version != 1 || read->game != "fh6") return std::nullopt;
            return std::move(read).value();
        } catch (...) {
            return std::nullopt;
        }
    }();
    return catalogue ? &*catalogue : nullptr;
}

std::optional<std::string> match_route_catalogue(const RouteCatalogue& catalogue, bool sprint, const LapTrace& trace) {
    if (catalogue.routes.empty() || trace.x.empty() || trace.z.empty() || trace.d.empty()) return std::nullopt;
    for (float v : trace.x)
        if (!std::isfinite(v)) return std::nullopt;
    for (float v : trace.z)
        if (!std::isfinite(v)) return std::nullopt;

    const auto [minX, maxX] = std::minmax_element(trace.x.begin(), trace.x.end());
    const auto [minZ, maxZ] = std::minmax_element(trace.z.begin(), trace.z.end());
    const LapShape shape{trace.x.front(), trace.z.front(), *maxX - *minX, *maxZ - *minZ, trace.d.back()};
    const std::string_view wanted = sprint ? "sprint" : "circuit";

    const auto& routes = catalogue.routes;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        if (!route_fits(routes[i], wanted, shape)) continue;
        for (std::size_t j = i + 1; j < routes.size(); ++j) {
            // Several routes fit: the earlier laps decide.
            if (route_fits(routes[j], wanted, shape)) return std::nullopt;
        }
        return routes[i].name;
    }
    return std::nullopt;
}

std::optional<float> compare_route_traces(const LapTrace& a, const LapTrace& b) {
    if (a.d.empty() || b.d.empty()) return std::nullopt;
    const float la = a.d.back();
    const float lb = b.d.back();
    if (!comparable_lengths(la, lb)) return std::nullopt;

    float sum = 0.0f;
    for (int k = 0; k < kComparePoints; ++k) {
        const float f = static_cast<float>(k) / static_cast<float>(kComparePoints - 1);
        const auto pa = point_at(a, la * f);
        if (!pa) return std::nullopt;
        const auto pb = point_at(b, lb * f);
        if (!pb) return std::nullopt;
        const float dx = pa->x - pb->x;
        const float dz = pa->z - pb->z;
        const float squared = dx * dx + dz * dz;
        const float limit = (k == 0 || k == kComparePoints - 1) ? kCompareEndLimitM : kCompareInnerLimitM;
        if (!(std::sqrt(squared) <= limit)) return std::nullopt;  // also refuses NaN and infinity
        sum += squared;
    }
    return std::sqrt(sum / static_cast<float>(kComparePoints));
}

std::optional<std::string> match_earlier_laps(Connection& conn, bool sprint, const LapTrace& trace) {
    const float length = trace.d.empty() ? 0.0f : trace.d.back();
    const float low = (1.0f - kEarlierLengthWindow) * length;
    const float high = (1.0f + kEarlierLengthWindow) * length;
    const std::optional<Point> start = trace.d.empty() ? std::nullopt : point_at(trace, 0.0f * length);

    // Per named Horizon track, its earliest player lap of the wanted kind and a length within 6 %,
    // tracks in ascending order. In a laps row the trace text lies before source and kind, so every
    // test of those two walks the whole stored trace: a single statement with a subquery per
    // session tests them for every lap of the track once per session of the track (about two
    // minutes with 1,000 sessions). Here the laps in the length window are listed without their
    // trace, and each track's laps are tested in id order only until the first one qualifies.
    std::vector<RouteCandidate> candidates;
    try {
        struct Listed {
            std::string track;
            std::int64_t lapId;
        };
        std::vector<Listed> listed;
        {
            auto st = conn.prepare(
                "SELECT s.track, l.id FROM sessions s JOIN laps l ON l.session_id = s.id "
                "WHERE s.game = 'forza_horizon' AND s.track IS NOT NULL AND l.length_m BETWEEN ?1 AND ?2 "
                "ORDER BY s.track, l.id");
            st.bind(1, static_cast<double>(low));
            st.bind(2, static_cast<double>(high));
            while (st.step()) {
                if (st.column_type(0) != SQLITE_TEXT) return std::nullopt;
                listed.push_back({st.column_text(0), st.column_int64(1)});
            }
        }

        auto lap = conn.prepare(
            "SELECT source = 'player' AND kind = CASE WHEN ?2 THEN 'sprint' ELSE 'flying' END, trace "
            "FROM laps WHERE id = ?1");
        for (std::size_t at = 0; at < listed.size();) {
            std::size_t end = at;
            while (end < listed.size() && listed[end].track == listed[at].track) ++end;
            for (std::size_t k = at; k < end; ++k) {
                lap.reset();
                lap.bind(1, listed[k].lapId);
                lap.bind(2, sprint ? 1 : 0);
                if (!lap.step() || lap.column_type(0) != SQLITE_INTEGER || lap.column_int64(0) != 1) continue;
                // The track's candidate lap: compared, and the track done either way.
                if (lap.column_type(1) != SQLITE_TEXT) return std::nullopt;
                sqlite3_stmt* raw = lap.raw();
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
                const std::string_view traceText(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
                if (start && surely_another_route(traceText, length, *start)) break;
                auto earlier = read_lap_trace(traceText);
                if (!earlier.ok()) break;
                const auto score = compare_route_traces(trace, *earlier);
                if (score && *score <= kEarlierMaxScoreM) candidates.push_back({*score, listed[at].track});
                break;
            }
            at = end;
        }
    } catch (const DbError&) {
        return std::nullopt;
    }

    if (candidates.empty()) return std::nullopt;
    if (candidates.size() == 1) return std::move(candidates.front().track);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const RouteCandidate& x, const RouteCandidate& y) { return x.score < y.score; });
    if (candidates[1].score - candidates[0].score >= kEarlierMarginM) return std::move(candidates[0].track);
    return std::nullopt;
}

std::optional<std::string> identify_horizon_route(Connection& conn, std::string_view lapKind,
                                                  const LapTrace& trace) noexcept {
    try {
        const bool sprint = lapKind == "sprint";
        if (const RouteCatalogue* cat = route_catalogue()) {
            if (auto name = match_route_catalogue(*cat, sprint, trace)) return name;
        }
        return match_earlier_laps(conn, sprint, trace);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace velomark
