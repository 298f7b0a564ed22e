#pragma once
// plovantis-decode's command line, declared: each mode adds a section (its usage lines, the
// text --help shows for it, its options) and its rules on which options go together; CLI11
// reads the arguments, and --help is made from the same declarations, section by section.
// In:  the arguments (UTF-8), after the program's name.
// Out: each value handed to the option's taker in the order given, or the one message of a
//      wrong command line (which the caller answers with exit status 2).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovantis::cli {

// Takes an option's value; the message when the value is refused.
using TakeValue = std::function<std::optional<std::string>(const std::string& value)>;
// A rule's message, given the name of the option that broke it.
using RuleMessage = std::function<std::string(std::string_view given)>;

// The positional arguments, as rules name them.
inline constexpr std::string_view kFiles = "FILE";

class CommandLine {
  public:
    CommandLine();
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Begins a mode's section: its lines of the usage synopsis, its heading and text in --help.
    // The options declared after it are listed under it.
    void section(std::string usage, std::string heading, std::string text);
    // Text that closes --help.
    void footer(std::string text);
    // A line of the option list that is no option ("--" and what it does).
    void note(std::string name, std::string help);

    // An option with a value ("--archive" or "-o"), shown as "NAME PLACEHOLDER".
    void value(const std::string& name, std::string placeholder, std::string help, TakeValue take);
    // A value that may not be empty: a file name, a station's name.
    void nonEmpty(const std::string& name, std::string placeholder, std::string help,
                  std::function<void(const std::string&)> take);
    // An option without a value; names may be "-h,--help".
    void flag(const std::string& names, std::string help, std::function<void()> given);
    // The positional arguments, and every argument after "--".
    void files(std::vector<std::string>& target);

    // At most one option of the group (by key) may be given, counting repeats; message(first,
    // later) otherwise, at the later one. Later calls with the same key add options to it.
    void oneOf(const std::string& key, std::vector<std::string> names,
               std::function<std::string(std::string_view first, std::string_view later)> message =
                   nullptr);
    // Any of `options` given asks for at least one of `needed`.
    void needs(std::vector<std::string> options, std::vector<std::string> needed,
               RuleMessage message);
    // Any of `options` given forbids every one of `excluded`.
    void excludes(std::vector<std::string> options, std::vector<std::string> excluded,
                  RuleMessage message);
    // A rule on the values rather than on which options are given.
    void check(std::function<std::optional<std::string>()> rule);

    // Reads the arguments: unknown options first, then each value in the order given.
    std::optional<std::string> parse(const std::vector<std::string>& arguments);
    // The rules, in the order declared; the first broken one's message.
    std::optional<std::string> checkRules() const;
    // Whether the option (or kFiles) was given.
    bool given(std::string_view name) const;

    std::string help() const;

  private:
    struct Declarations;
    std::unique_ptr<Declarations> d_;
};

// "a, b and c"
std::string ListWithAnd(const std::vector<std::string>& items);

}  // namespace plovantis::cli
