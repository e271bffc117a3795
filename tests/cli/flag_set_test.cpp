/*
 * Checks the option parser: its syntax, its error texts and the values each option type accepts.
 * An option is defined with a pointer to a variable, which receives the default at once and the
 * parsed value during Parse. The ParseOutcome then tells whether parsing succeeded, failed with a
 * message or met a request for help, and holds the arguments left over. Tables feed one argument
 * list per row to a fresh Options, so no value carries over from another row.
 */
#include "cli/flag_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dz::cli {
namespace {

using Kind = ParseOutcome::Kind;
using std::chrono::nanoseconds;

// A parser with one option of each type, as the sub-commands define them.
struct Options {
  bool b = false;
  std::string s;
  int64_t n = 0;
  nanoseconds d{0};
  // Holds pointers to the fields above, so an Options must stay where it was built: a copy's flags
  // would still write to the original.
  FlagSet flags;

  Options() {
    flags.Bool("b", &b, false);
    flags.String("s", &s, "default");
    flags.Int64("n", &n, -1);
    flags.Duration("d", &d, nanoseconds(0));
  }
};

TEST(FlagSet, DefinitionsWriteDefaults) {
  Options o;
  // Nothing has been parsed yet; s and n already differ from their initialisers because defining
  // the option stored the default.
  EXPECT_FALSE(o.b);
  EXPECT_EQ(o.s, "default");
  EXPECT_EQ(o.n, -1);
}

TEST(FlagSet, SyntaxAndLeftOverArguments) {
  // rest is what Parse leaves unread. The first argument that is no option ends the parse, so in
  // {"cmd", "-b"} both are left over and b stays false.
  const struct {
    std::vector<std::string> args;
    bool b;
    std::string s;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, false, "default", {}},
      {{"-s", "x"}, false, "x", {}},
      {{"--s", "x"}, false, "x", {}},
      {{"--s=x=y"}, false, "x=y", {}},
      {{"-s="}, false, "", {}},
      // A value-taking option takes the next argument whatever it looks like.
      {{"-s", "-b"}, false, "-b", {}},
      {{"-s", "--"}, false, "--", {}},
      // A boolean never takes the next argument.
      {{"-b", "false", "-s", "x"}, true, "default", {"false", "-s", "x"}},
      {{"-b=false"}, false, "default", {}},
      {{"--b=T", "-b=0"}, false, "default", {}},
      // "--" is consumed; a lone "-" is no option.
      {{"--", "-b"}, false, "default", {"-b"}},
      {{"-", "-b"}, false, "default", {"-", "-b"}},
      {{"cmd", "-b"}, false, "default", {"cmd", "-b"}},
      {{"-s", "a", "-s", "b"}, false, "b", {}},
  };
  for (const auto& c : cases) {
    Options o;
    const ParseOutcome out = o.flags.Parse(c.args);
    // out.message is streamed so that an unexpected parse error explains itself.
    ASSERT_EQ(out.kind, Kind::kParsed) << out.message;
    EXPECT_EQ(o.b, c.b);
    EXPECT_EQ(o.s, c.s);
    EXPECT_EQ(out.rest, c.rest);
  }
}

TEST(FlagSet, ErrorMessages) {
  // Messages name the option with one dash however it was typed. A value is quoted with escapes,
  // so a line end in it shows as \n.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--version=1"}, "flag provided but not defined: -version"},
      {{"---s"}, "bad flag syntax: ---s"},
      {{"-=s"}, "bad flag syntax: -=s"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-s"}, "flag needs an argument: -s"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"-n", "12a"}, "invalid value \"12a\" for flag -n: parse error"},
      {{"-n=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {{"-d", "5"}, "invalid value \"5\" for flag -d: parse error"},
      {{"-d", "1\n"}, "invalid value \"1\\n\" for flag -d: parse error"},
      // The first error stops the parse.
      {{"-x", "-y"}, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    Options o;
    const ParseOutcome out = o.flags.Parse(c.args);
    EXPECT_EQ(out.kind, Kind::kError) << c.message;
    EXPECT_EQ(out.message, c.message);
  }
}

TEST(FlagSet, UndefinedHelpIsAHelpRequest) {
  // The last row shows that options before the request are accepted and that parsing ends at -h,
  // as the undefined -x brings no error.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-help"}, {"-help=1"}, {"-b", "-h", "-x"}}) {
    Options o;
    const ParseOutcome out = o.flags.Parse(args);
    EXPECT_EQ(out.kind, Kind::kHelpRequested) << args.front();
    EXPECT_EQ(out.message, "");
  }
  // Defined as options, they are ordinary booleans.
  bool h = false;
  // A set of its own, because Options does not define h.
  FlagSet flags;
  flags.Bool("h", &h, false);
  EXPECT_EQ(flags.Parse({"-h"}).kind, Kind::kParsed);
  EXPECT_TRUE(h);
}

TEST(FlagSet, IntegerValues) {
  // The prefix selects the base: 017 and 0o17 are both octal, 8 + 7 = 15. An underscore may
  // separate digits or follow the prefix, as in 0x_ff.
  const struct {
    const char* text;
    int64_t value;
  } good[] = {
      {"0", 0},
      {"-1", -1},
      {"+42", 42},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
  };
  for (const auto& c : good) {
    Options o;
    const ParseOutcome out = o.flags.Parse({"-n", c.text});
    ASSERT_EQ(out.kind, Kind::kParsed) << c.text << ": " << out.message;
    EXPECT_EQ(o.n, c.value) << c.text;
  }
  // 08 fails because the leading zero makes it octal, where 8 is no digit. Underscores at either
  // end or doubled are refused. The last three rows are well-formed but don't fit into 64 signed
  // bits.
  const struct {
    const char* text;
    const char* reason;
  } bad[] = {
      {"", "parse error"},
      {"-", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},
      {"0b2", "parse error"},
      {"1_", "parse error"},
      {"_1", "parse error"},
      {"1__0", "parse error"},
      {" 1", "parse error"},
      {"1.0", "parse error"},
      {"-9223372036854775809", "value out of range"},
      {"0x8000000000000000", "value out of range"},
      {"99999999999999999999", "value out of range"},
  };
  for (const auto& c : bad) {
    Options o;
    const ParseOutcome out = o.flags.Parse({"-n", c.text});
    EXPECT_EQ(out.kind, Kind::kError) << c.text;
    EXPECT_EQ(out.message,
              std::string("invalid value \"") + c.text + "\" for flag -n: " + c.reason);
  }
}

TEST(FlagSet, DurationValues) {
  // Units add up: 1m30s is 60 + 30 seconds, or 90000000000 ns. Microseconds may be written with a
  // plain u, the micro sign or the Greek letter mu. The last two rows are the exact ends of the
  // 64-bit range.
  const struct {
    const char* text;
    int64_t nanos;
  } good[] = {
      {"0", 0},
      {"-0", 0},
      {"1ns", 1},
      {"1us", 1000},
      {"1\xC2\xB5s", 1000},
      {"1\xCE\xBCs", 1000},
      {"999ms", 999000000},
      {"1m30s", 90000000000},
      {"1.5h", 5400000000000},
      {".5s", 500000000},
      {"5.s", 5000000000},
      {"-2s", -2000000000},
      {"+2s", 2000000000},
      {"0s", 0},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
  };
  for (const auto& c : good) {
    Options o;
    const ParseOutcome out = o.flags.Parse({"-d", c.text});
    ASSERT_EQ(out.kind, Kind::kParsed) << c.text << ": " << out.message;
    EXPECT_EQ(o.d.count(), c.nanos) << c.text;
  }
  // Apart from 0, a number needs a unit, units are lower case and no space may stand between
  // parts. The last two texts are one nanosecond past the maximum and, unlike integers out of
  // range, are reported as parse errors.
  for (const char* text : {"", "1", "-", "s", ".s", "1x", "1S", "1h 2m", "1sm",
                           "2562047h47m16.854775808s", "9223372036854775808ns"}) {
    Options o;
    const ParseOutcome out = o.flags.Parse({"-d", text});
    EXPECT_EQ(out.kind, Kind::kError) << text;
    EXPECT_EQ(out.message, std::string("invalid value \"") + text + "\" for flag -d: parse error");
  }
}

}  // namespace
}  // namespace dz::cli
