/*
 * Produces repeatable test messages and projects for the benchmarks from a seeded generator. One
 * Random is passed by reference through the helpers, and its state links them: adding, removing or
 * reordering a draw changes the values that follow it. messageData() builds its set once, as plain
 * structs, records and one JSON text with matching indexes, and writeMessageLines() reuses that
 * text. Project lists are built afresh per call from the caller's seed, so equal arguments give
 * equal lists.
 */
#include "bench/bench_data.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "vornix/containers/json_container.h"
#include "vornix/platform/any_value.h"

namespace vornix::bench {
namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A text in its precomposed (NFC) and decomposed (NFD) spelling; equal for scripts without
// canonical decompositions.
struct Spellings {
  std::string_view precomposed;
  std::string_view decomposed;
};

constexpr auto kAsciiWords = std::to_array<std::string_view>({
    "quarterly", "budget",    "review",   "website", "relaunch", "supplier",
    "audit",     "onboarding", "sales",   "pipeline", "migration", "inventory",
    "forecast",  "hiring",    "plan",     "customer", "portal",   "roadmap",
    "security",  "invoices",  "payroll",  "launch",  "contracts", "support"});

// The two columns of an entry must stay canonically equivalent, because lists built from one seed
// are compared across the two styles. The escapes keep the spellings apart even if an editor
// normalises the source. The Korean entry, for instance, is two precomposed syllables against five
// jamo.
constexpr auto kAccentedWords = std::to_array<Spellings>({
    {"M\u00fcnchen", "Mu\u0308nchen"},
    {"Z\u00fcrich", "Zu\u0308rich"},
    {"caf\u00e9", "cafe\u0301"},
    {"fa\u00e7ade", "fac\u0327ade"},
    {"S\u00e3o Paulo", "Sa\u0303o Paulo"},
    {"Krak\u00f3w", "Krako\u0301w"},
    {"na\u00efve", "nai\u0308ve"},
    {"\u00c5ngstr\u00f6m", "A\u030angstro\u0308m"},
    {"cr\u00e8me br\u00fbl\u00e9e", "cre\u0300me bru\u0302le\u0301e"},
    {"Ni\u00f1o", "Nin\u0303o"},
    {"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1", "\u0395\u03bb\u03bb\u03b1\u0301\u03b4\u03b1"},
    {"r\u00e9sum\u00e9", "re\u0301sume\u0301"},
    {"\uc11c\uc6b8", "\u1109\u1165\u110b\u116e\u11af"},
    {"\u6771\u4eac", "\u6771\u4eac"},
});

constexpr auto kAsciiPeople = std::to_array<std::string_view>({
    "Alice Johnson", "Bob Smith",   "Carla Gomez", "David Lee",
    "Emma Brown",    "Farid Khan",  "Grace Kim",   "Henry Adams"});

constexpr auto kAccentedPeople = std::to_array<Spellings>({
    {"Zo\u00eb M\u00fcller", "Zoe\u0308 Mu\u0308ller"},
    {"Jos\u00e9 Garc\u00eda", "Jose\u0301 Garci\u0301a"},
    {"Bj\u00f6rk Gu\u00f0mundsd\u00f3ttir", "Bjo\u0308rk Gu\u00f0mundsdo\u0301ttir"},
    {"Fran\u00e7ois L\u00e9vesque", "Franc\u0327ois Le\u0301vesque"},
    {"\u0141ukasz Nowak", "\u0141ukasz Nowak"},
    {"Ren\u00e9e \u00d8rsted", "Rene\u0301e \u00d8rsted"},
});

constexpr auto kIcons =
    std::to_array<std::string_view>({"folder", "briefcase", "chart", "star", "globe", "rocket"});
constexpr auto kWidgetKeys = std::to_array<std::string_view>(
    {"bar_chart", "invoice_table", "approval_card", "kpi_tile", "timeline", "form", "map"});
// Labels some feature modules use as widget keys.
constexpr auto kAccentedWidgetKeys =
    std::to_array<std::string_view>({"\u00fcbersicht", "r\u00e9sum\u00e9_card", "t\u00e2ches"});
constexpr auto kWidgetStateKeys =
    std::to_array<std::string_view>({"idle", "loading", "awaiting_input", "done", "error"});
constexpr auto kSchemaNames =
    std::to_array<std::string_view>({"erp", "crm", "hr", "inventory", "finance"});
constexpr auto kTableNames = std::to_array<std::string_view>(
    {"invoices", "customers", "orders", "employees", "stock_items", "payments"});
// Offsets of the "+hh:mm" date form, in minutes.
constexpr auto kOffsets = std::to_array({120, -300, 330});

template <class T, std::size_t N>
const T& pick(Random& random, const std::array<T, N>& choices) {
  // The bound N keeps the index within 0 to N - 1, and also means that resizing a list changes
  // what an unchanged seed picks from it.
  return choices[random.below(N)];
}

// TextStyle::ascii would fall through to the precomposed spelling, so callers that want ASCII must
// branch before they get here, as sentence() and personName() do.
std::string_view spell(const Spellings& spellings, TextStyle style) {
  return style == TextStyle::decomposed ? spellings.decomposed : spellings.precomposed;
}

enum class DateForm {
  rfc3339Micros,   // 2024-05-01T12:34:56.123456Z
  rfc3339Seconds,  // 2024-05-01T12:34:56Z
  offsetMillis,    // 2024-05-01T14:34:56.123+02:00
  postgres,        // 2024-05-01 12:34:56.123456+00
};

// One roll is compared with cumulative limits, giving shares of 60, 20, 15 and 5 percent. A roll
// of 79 still gives rfc3339Seconds, while 80 gives offsetMillis.
DateForm pickDateForm(Random& random) {
  const std::uint64_t roll = random.below(100);
  if (roll < 60) return DateForm::rfc3339Micros;
  if (roll < 80) return DateForm::rfc3339Seconds;
  if (roll < 95) return DateForm::offsetMillis;
  return DateForm::postgres;
}

// The instant rounded down to what the form writes, so parsing the text gives it back exactly.
Date truncated(Date date, DateForm form) {
  switch (form) {
    case DateForm::rfc3339Seconds:
      return Date(std::chrono::floor<seconds>(date.timePoint()));
    case DateForm::offsetMillis:
      return Date(std::chrono::floor<milliseconds>(date.timePoint()));
    case DateForm::rfc3339Micros:
    case DateForm::postgres:
      break;
  }
  return date;
}

// The offset is applied only for offsetMillis; the other forms print UTC. For example,
// 12:34:56.123 UTC with an offset of 330 becomes 18:04:56.123+05:30.
std::string formatDate(Date date, DateForm form, int offsetMinutes) {
  const int offset = form == DateForm::offsetMillis ? offsetMinutes : 0;
  const Date::TimePoint local = date.timePoint() + minutes(offset);
  // The day is taken after the offset is added, so the date rolls over with the local time: 23:30
  // UTC at +120 minutes is 01:30 on the next day. Flooring also keeps the remaining time of day
  // non-negative.
  const auto day = std::chrono::floor<days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<microseconds> time{local - day};
  const int year = static_cast<int>(ymd.year());
  const unsigned month = static_cast<unsigned>(ymd.month());
  const unsigned dayOfMonth = static_cast<unsigned>(ymd.day());
  const int hour = static_cast<int>(time.hours().count());
  const int minute = static_cast<int>(time.minutes().count());
  const int second = static_cast<int>(time.seconds().count());
  const long long micros = static_cast<long long>(time.subseconds().count());

  std::array<char, 48> buffer{};
  int written = 0;
  switch (form) {
    case DateForm::rfc3339Micros:
      written = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ",
                              year, month, dayOfMonth, hour, minute, second, micros);
      break;
    case DateForm::rfc3339Seconds:
      written = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
                              month, dayOfMonth, hour, minute, second);
      break;
    case DateForm::offsetMillis: {
      // The sign is printed separately, so hours and minutes are split from the absolute value:
      // -300 gives '-', 5 and 0, written as -05:00.
      const int magnitude = offset < 0 ? -offset : offset;
      written = std::snprintf(buffer.data(), buffer.size(),
                              "%04d-%02u-%02uT%02d:%02d:%02d.%03lld%c%02d:%02d", year, month,
                              dayOfMonth, hour, minute, second, micros / 1000,
                              offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
      break;
    }
    case DateForm::postgres:
      written = std::snprintf(buffer.data(), buffer.size(),
                              "%04d-%02u-%02u %02d:%02d:%02d.%06lld+00", year, month, dayOfMonth,
                              hour, minute, second, micros);
      break;
  }
  // snprintf returns the length without the terminator, and would return the full length even if
  // it had cut the text. The buffer must therefore stay larger than the longest form, which is 29
  // characters for a four-digit year.
  return std::string(buffer.data(), static_cast<std::size_t>(written));
}

// An instant between 2023-01-01 and the end of 2025, to the microsecond.
Date randomInstant(Random& random) {
  constexpr std::int64_t kStart = 1'672'531'200'000'000;  // 2023-01-01T00:00:00Z
  // Three years of 365 days make 1095 days. As 2024 is a leap year, the last possible instant is
  // one microsecond before 2025-12-31T00:00:00Z.
  constexpr std::uint64_t kSpan = 3ULL * 365 * 24 * 3600 * 1'000'000;
  return Date::fromMicrosecondsSinceEpoch(kStart + static_cast<std::int64_t>(random.below(kSpan)));
}

// The added time runs from zero to just under thirty days, so the result can equal the given date,
// and can fall in January 2026 for an instant late in 2025.
Date later(Random& random, Date date) {
  constexpr std::uint64_t kThirtyDays = 30ULL * 24 * 3600 * 1'000'000;
  return Date::fromMicrosecondsSinceEpoch(date.microsecondsSinceEpoch() +
                                          static_cast<std::int64_t>(random.below(kThirtyDays)));
}

// An absent value costs one draw and a present one three, since uuid() takes two more. Changing a
// percentage therefore also changes the fields generated afterwards.
std::optional<std::string> maybeUuid(Random& random, unsigned percent) {
  if (!random.percent(percent)) {
    return std::nullopt;
  }
  return uuid(random);
}

template <std::size_t N>
std::optional<std::string> maybeWord(Random& random, unsigned percent,
                                     const std::array<std::string_view, N>& words) {
  if (!random.percent(percent)) {
    return std::nullopt;
  }
  return std::string(pick(random, words));
}

std::string embeddingText(Random& random) {
  std::string text = "[";
  for (int i = 0; i < 24; ++i) {
    std::array<char, 16> number{};
    // The draw covers 0 to 20000, which maps to -1.0000 to 1.0000 in steps of 0.0001, so four
    // decimals show the whole step. A draw of 12345 gives 0.2345.
    const double value = static_cast<double>(random.below(20'001)) / 10'000.0 - 1.0;
    const int written = std::snprintf(number.data(), number.size(), "%s%.4f", i == 0 ? "" : ",",
                                      value);
    text.append(number.data(), static_cast<std::size_t>(written));
  }
  text.push_back(']');
  return text;
}

// A date attribute present in `percent` of the messages, with its source text.
std::optional<Date> maybeDate(Random& random, unsigned percent, Date instant,
                              std::optional<std::string>& text) {
  // When the date is absent, text is left untouched, so the caller must pass one that is still
  // empty.
  if (!random.percent(percent)) {
    return std::nullopt;
  }
  const DateForm form = pickDateForm(random);
  // Rounding comes before formatting so that the stored value and its source text name the same
  // instant. The offset is drawn for every form, even those that don't print it.
  const Date value = truncated(instant, form);
  text = formatDate(value, form, pick(random, kOffsets));
  return value;
}

PlainMessage makeMessage(Random& random, MessageDateTexts& dates) {
  PlainMessage m{.id = uuid(random)};
  m.threadId = maybeUuid(random, 98);
  m.featureActionId = maybeUuid(random, 60);
  m.engineId = maybeUuid(random, 70);
  m.engineConfigurationId = maybeUuid(random, 50);
  // Presence and value are separate draws: about 15 percent of messages carry feedback, and 70
  // percent of those are positive, which is 10.5 percent overall.
  if (random.percent(15)) {
    m.isFeedbackPositive = random.percent(70);
  }
  m.userId = maybeUuid(random, 95);
  m.deviceId = maybeUuid(random, 90);
  m.organizationId = maybeUuid(random, 95);
  m.projectId = maybeUuid(random, 60);
  // The widget fields depend on each other: a key comes only with an id, and a state only inside a
  // widget. States thus appear in about 24 percent of messages, 80 percent of 30.
  if (random.percent(30)) {
    m.widgetId = uuid(random);
    m.widgetKey = std::string(random.percent(5) ? pick(random, kAccentedWidgetKeys)
                                                : pick(random, kWidgetKeys));
    if (random.percent(80)) {
      m.widgetStateId = uuid(random);
      m.widgetStateKey = std::string(pick(random, kWidgetStateKeys));
    }
  }
  m.lastFeatureActionId = maybeUuid(random, 40);
  // The creation instant is drawn even if createdAt ends up absent, because updatedAt is derived
  // from it. That derivation starts from the unrounded instant, not from the value stored in
  // createdAt.
  const Date created = randomInstant(random);
  m.createdAt = maybeDate(random, 99, created, dates.createdAt);
  m.updatedAt = maybeDate(random, 85, later(random, created), dates.updatedAt);
  if (random.percent(70)) {
    m.isVirtual = random.percent(10);
  }
  m.msgSpecificId = maybeUuid(random, 35);
  if (random.percent(35)) {
    m.schemaName = std::string(pick(random, kSchemaNames));
    m.tableNameAttribute = std::string(pick(random, kTableNames));
  }
  m.workflowId = maybeUuid(random, 20);
  if (random.percent(10)) {
    m.contentEmbedding = embeddingText(random);
  }
  return m;
}

// Writes the message's attributes in coding-key order; an absent one is left out, or in one case
// out of six written as null.
class SourceObject {
 public:
  // Both arguments are kept as references and must outlive this object. Absent attributes draw
  // from the same generator as the messages, so writing one source object influences the next
  // message.
  SourceObject(Random& random, std::size_t& nulls) : random_(random), nulls_(nulls) {}

  template <class T>
  void put(std::string_view key, const std::optional<T>& value) {
    if (value.has_value()) {
      // The JSON object keeps insertion order, so the order of the put() calls is the order of the
      // keys in the text. writeMessageLines() depends on the id coming first.
      object_.emplace(key, *value);
    } else {
      absent(key);
    }
  }
  // Moves the contents out, so it belongs after the last put().
  boost::json::object take() { return std::move(object_); }

 private:
  void absent(std::string_view key) {
    if (random_.below(6) == 0) {
      object_.emplace(key, nullptr);
      // Counts only the nulls actually written; attributes that are left out don't add to it.
      ++nulls_;
    }
  }

  Random& random_;
  std::size_t& nulls_;
  boost::json::object object_;
};

// sourceObject(message, dateTexts, random, nulls): every coding key of the message in coding-key
// order through SourceObject, written from the schema by tools/recordgen/emit_baselines.py.
#include "bench/message_sources.inc"

MessageData buildMessageData() {
  MessageData data;
  Random random(0x5eed'0001);
  data.plain.reserve(kMessageCount);
  data.records.reserve(kMessageCount);
  // Resized rather than reserved, because the loop fills existing elements by index instead of
  // appending them.
  data.dateTexts.resize(kMessageCount);
  boost::json::array sources;
  sources.reserve(kMessageCount);
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    data.plain.push_back(makeMessage(random, data.dateTexts[i]));
    data.records.push_back(toRecord(data.plain.back()));
    // This must follow makeMessage(), which fills the date texts read here. Index i then refers to
    // the same message in plain, records, dateTexts and the JSON array.
    sources.emplace_back(
        sourceObject(data.plain.back(), data.dateTexts[i], random, data.jsonNulls));
  }
  data.json = boost::json::serialize(sources);
  return data;
}

// A text of `words` words, `accented` of them (at random places) from the non-ASCII list.
std::string sentence(Random& random, std::size_t words, std::size_t accented, TextStyle style) {
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i != 0) {
      text.push_back(' ');
    }
    // Chooses the places so that exactly the requested number comes out, as long as it is no
    // larger than the word count. With 3 words and 1 accented, the chances are 1/3, then 1/2, then
    // certainty if none was placed yet. For ASCII the position draw is skipped, so ASCII texts
    // follow a different sequence from the other two styles, which share theirs.
    const bool useAccented = style != TextStyle::ascii && random.below(words - i) < accented;
    if (useAccented) {
      --accented;
      text.append(spell(pick(random, kAccentedWords), style));
    } else {
      text.append(pick(random, kAsciiWords));
    }
  }
  return text;
}

std::string personName(Random& random, TextStyle style) {
  if (style == TextStyle::ascii) {
    return std::string(pick(random, kAsciiPeople));
  }
  return std::string(spell(pick(random, kAccentedPeople), style));
}

PlainProject makeProject(Random& random, TextStyle style, unsigned descriptionPercent,
                         unsigned instructionsPercent) {
  PlainProject p{.id = uuid(random)};
  if (random.percent(98)) {
    // One to three words, one of them accented in the non-ASCII styles. The equality benchmark's
    // data check looks for such names.
    p.name = sentence(random, 1 + random.below(3), 1, style);
  }
  if (random.percent(80)) {
    p.icon = std::string(pick(random, kIcons));
  }
  if (random.percent(descriptionPercent)) {
    p.description = sentence(random, 6 + random.below(12), 1, style);
  }
  if (random.percent(instructionsPercent)) {
    // Between 12 and 31 words, so there is room for both accented ones.
    p.instructions = sentence(random, 12 + random.below(20), 2, style);
  }
  p.userId = maybeUuid(random, 95);
  p.organizationId = maybeUuid(random, 95);
  if (random.percent(99)) {
    p.createdAt = randomInstant(random);
    // An update time is only generated together with a creation time, from which it is derived.
    if (random.percent(85)) {
      p.updatedAt = later(random, *p.createdAt);
    }
  }
  p.parentId = maybeUuid(random, 70);
  if (random.percent(50)) {
    // Derived from the parentId drawn just above, so this block has to stay after it.
    p.isTopLevel = !p.parentId.has_value();
  }
  if (random.percent(80)) {
    p.ownerName = personName(random, style);
  }
  return p;
}

// plainFields(record): each attribute into its member of the plain struct, written from the
// schema by tools/recordgen/emit_baselines.py.
#include "bench/message_plain.inc"
#include "bench/project_plain.inc"

}  // namespace

// One SplitMix64 step: the state advances by a fixed odd constant, and the shifts and
// multiplications mix a copy of it. Unsigned wrap-around is part of the method, and the same seed
// gives the same sequence on every platform.
std::uint64_t Random::next() noexcept {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The bound must not be zero. Taking the remainder uses exactly one draw per call, at the price of
// a slight bias that is negligible for the small bounds used here.
std::uint64_t Random::below(std::uint64_t bound) noexcept { return next() % bound; }

// Zero is never true and 100 or more is always true, yet a draw is spent in either case.
bool Random::percent(unsigned percent) noexcept { return below(100) < percent; }

std::string uuid(Random& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Clears bits 12 to 15 and sets them to 4. They form hex digit 12 counted from zero, the first
  // one of the third group.
  const std::uint64_t high = (random.next() & ~0xF000ULL) | 0x4000ULL;           // version 4
  // Sets the top two bits to binary 10, so the fourth group starts with 8, 9, a or b.
  const std::uint64_t low = (random.next() & ~(0xC0ULL << 56)) | (0x80ULL << 56);  // variant
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) {
      text.push_back('-');
    }
    const std::uint64_t word = i < 16 ? high : low;
    // Digits are read from the highest four bits down: i = 0 shifts by 60 and i = 15 by 0, then i
    // = 16 starts again at 60 in the low word.
    text.push_back(kHex[(word >> (60 - 4 * (i % 16))) & 0xF]);
  }
  return text;
}

PlainMessage toPlain(const VornErpCore::Message& m) { return plainFields(m); }

VornErpCore::Message toRecord(const PlainMessage& m) { return VornErpCore::Message(m); }

PlainProject toPlain(const VornErpCore::Project& p) { return plainFields(p); }

VornErpCore::Project toRecord(const PlainProject& p) { return VornErpCore::Project(p); }

const MessageData& messageData() {
  // Initialised on the first call, thread-safely, and kept until the process ends. Call it before
  // a timed loop, or the first iteration pays for building the data.
  static const MessageData data = buildMessageData();
  return data;
}

bool writeMessageLines(unsigned long long count, std::FILE* out) {
  const boost::json::value sources = parseJson(messageData().json);
  std::vector<std::string> lines;
  for (const boost::json::value& source : sources.as_array()) {
    std::string line = VornModels::compactJson(source);
    // The id digits are overwritten at a fixed position below, which is only valid if the line
    // begins with exactly these seven characters.
    if (line.rfind("{\"id\":\"", 0) != 0) {
      std::fprintf(stderr, "writeMessageLines: a message does not start with its id\n");
      return false;
    }
    lines.push_back(std::move(line) + "\n");
  }
  constexpr std::size_t kIdStart = 7;  // after {"id":"
  std::string buffer;
  for (unsigned long long i = 0; i < count; ++i) {
    std::string& line = lines[i % lines.size()];
    char digits[17];
    // Repeats of a message get distinct ids by putting the round number in their first eight hex
    // digits. With 3 lines, i = 7 is in round 2 and gets 00000002. The mask limits the number to
    // eight digits, so the replacement keeps the line's length; the numbers would repeat after
    // 2^32 rounds.
    std::snprintf(digits, sizeof digits, "%08llx", (i / lines.size()) & 0xffffffffULL);
    line.replace(kIdStart, 8, digits, 8);
    buffer += line;
    // Output is gathered into blocks of at least 1 MiB to keep the number of writes low; the rest
    // goes out after the loop.
    if (buffer.size() >= (1u << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  // The stream's error flag stays set after a failed write, so this one check also covers the
  // fwrite calls above.
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

const char* textStyleName(TextStyle style) noexcept {
  switch (style) {
    case TextStyle::ascii: return "ascii";
    case TextStyle::precomposed: return "nfc";
    case TextStyle::decomposed: return "nfd";
  }
  return "unknown";
}

// For the same count and seed, the precomposed and decomposed lists use identical draws and differ
// only in spelling, ids included. The comparison of NFC records with their NFD twins relies on
// this.
std::vector<PlainProject> makeProjects(std::size_t count, TextStyle style, std::uint64_t seed) {
  Random random(seed);
  std::vector<PlainProject> projects;
  projects.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    projects.push_back(makeProject(random, style, 60, 40));
  }
  return projects;
}

std::vector<VornErpCore::Project> makeProjectTree(std::size_t count, std::uint64_t seed) {
  Random random(seed);
  std::vector<PlainProject> plain;
  plain.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // One name in thirty-three has non-ASCII letters.
    PlainProject p = makeProject(random, random.below(33) == 0 ? TextStyle::precomposed
                                                                : TextStyle::ascii,
                                 30, 15);
    if (i == 0 || random.percent(1)) {
      // A root: usually no parent, sometimes the empty text.
      p.parentId = random.percent(80) ? std::nullopt : std::optional<std::string>("");
    } else {
      // Picks among the projects already generated, indexes 0 to i - 1, so the parent exists in
      // the list and no cycle can arise. It replaces the random parentId from makeProject().
      p.parentId = plain[random.below(i)].id;
    }
    plain.push_back(std::move(p));
  }
  // Parents are generated before their children; the list a caller holds has no such order.
  for (std::size_t i = plain.size(); i > 1; --i) {
    // A Fisher-Yates shuffle: position i - 1 swaps with one from 0 to i - 1, possibly itself.
    // Parents are linked by id and not by index, so the tree survives it.
    std::swap(plain[i - 1], plain[random.below(i)]);
  }
  std::vector<VornErpCore::Project> projects;
  projects.reserve(count);
  for (const PlainProject& p : plain) {
    projects.push_back(toRecord(p));
  }
  return projects;
}

}  // namespace vornix::bench
