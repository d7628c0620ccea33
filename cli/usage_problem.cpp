#include "cli/usage_problem.h"

#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHelpHint = "; kelvane-cli --help lists them";

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The parser's messages about one option begin with its name and a colon.
std::string NameBeforeColon(const std::string& message) {
    return message.substr(0, message.find(':'));
}

std::string TextAfterColon(const std::string& message) {
    const std::size_t colon = message.find(": ");
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

// Whether some command has this option, though not the one given.
bool IsOptionOfACommand(const CLI::App& app, const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    return !app.get_subcommands([&name](const CLI::App* command) {
                   return command->get_option_no_throw(name) != nullptr;
               })
                .empty();
}

bool IsCommandName(const CLI::App& app, const std::string& word) {
    return !app.get_subcommands(
                   [&word](const CLI::App* command) { return command->get_name() == word; })
                .empty();
}

// The command of a command given ("import" of "history import"), or `command`
// itself, and its whole name.
const CLI::App* InnermostCommand(const CLI::App& command, std::string& name) {
    const CLI::App* innermost = &command;
    name = command.get_name();
    for (const CLI::App* inner = GivenCommand(command); inner != nullptr;
         inner = GivenCommand(*inner)) {
        innermost = inner;
        name += " " + inner->get_name();
    }
    return innermost;
}

// No command, or a word where the command should be. The usage after the
// problem names the commands.
std::string CommandProblem(const CLI::App& app) {
    const std::vector<std::string> rest = app.remaining();
    if (rest.empty()) {
        return "no command given; give one of the commands below";
    }
    return "unknown command " + Quoted(rest.front()) + std::string(kHelpHint);
}

// Words nobody took: an unknown option, a second command, or one argument too many.
std::string ExtraProblem(const CLI::App& app) {
    const std::vector<std::string> extras = app.remaining(true);
    const std::string first = extras.empty() ? std::string() : extras.front();
    const CLI::App* command = GivenCommand(app);
    if (first.size() > 1 && first.front() == '-') {
        if (command != nullptr && IsOptionOfACommand(app, first)) {
            return command->get_name() + " has no option " + Quoted(first) + std::string(kHelpHint);
        }
        return "unknown option " + Quoted(first) + std::string(kHelpHint);
    }
    if (command == nullptr) {
        return "unknown command " + Quoted(first) + std::string(kHelpHint);
    }
    if (IsCommandName(app, first)) {
        return "give one command at a time, not " + Quoted(command->get_name()) + " and " +
               Quoted(first);
    }
    std::string name;
    command = InnermostCommand(*command, name);
    const std::vector<const CLI::Option*> positionals =
        command->get_options([](const CLI::Option* option) { return option->get_positional(); });
    if (positionals.empty()) {
        return name + " takes no arguments, but was given " + Quoted(first);
    }
    return name + " takes one " + positionals.front()->get_name() + ", but was given " +
           Quoted(first) + " as well";
}

// A required argument is missing: the command's IMAGE.
std::string MissingProblem(const CLI::App& app, const CLI::RequiredError& error) {
    const CLI::App* command = GivenCommand(app);
    if (command == nullptr) {
        return CommandProblem(app);
    }
    std::string commandName;
    command = InnermostCommand(*command, commandName);
    const std::string message = error.what();
    const std::string name = message.substr(0, message.find(" is required"));
    const CLI::Option* option = command->get_option_no_throw(name);
    return commandName + " needs " + name +
           (option != nullptr ? ", " + option->get_description() : std::string());
}

// An option with no value after it, or one given more often than it may be.
std::string CountProblem(const CLI::App& app, const CLI::ArgumentMismatch& error) {
    const std::string name = NameBeforeColon(error.what());
    const CLI::Option* option = app.get_option_no_throw(name);
    if (const CLI::App* command = GivenCommand(app); option == nullptr && command != nullptr) {
        option = command->get_option_no_throw(name);
    }
    if (option == nullptr) {
        return TextAfterColon(error.what());
    }
    if (std::string_view(error.what()).find("At Most") != std::string_view::npos) {
        return name + " is given more than once; give it once";
    }
    const std::string type = option->get_type_name();
    // One letter is read by its name: "an N", "an S", but "a NAME", "a FILE".
    const bool vowelSound = type.size() == 1 && std::string_view("AEFHILMNORSX").find(type[0]) !=
                                                    std::string_view::npos;
    return name + (vowelSound ? " needs an " : " needs a ") + type + " after it";
}

// A flag given a value ("--json=pretty"): the parser could not read the value.
std::string FlagValueProblem(const CLI::ConversionError& error) {
    constexpr std::string_view kPrefix = "Could not convert: ";
    const std::string message = error.what();
    if (message.rfind(kPrefix, 0) != 0) {
        return TextAfterColon(message);
    }
    const std::string flag = message.substr(kPrefix.size(), message.find(" = ") - kPrefix.size());
    return flag + " takes no value";
}

// The words of a form, a bracketed group taken as one.
std::vector<std::string> UsageWords(const std::string& form) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    for (const char c : form) {
        if (c == ' ' && depth == 0) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
            continue;
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        word += c;
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

const CLI::App* GivenCommand(const CLI::App& app) {
    const std::vector<CLI::App*> given = app.get_subcommands();
    return given.empty() ? nullptr : given.front();
}

std::string UsageLines(const std::vector<std::string>& forms, std::size_t columns) {
    // Lines after a form's first start under its first word.
    const std::string indent(std::string_view("usage: ").size(), ' ');
    std::string text;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        std::string line = i == 0 ? "usage: " : "   or: ";
        bool lineHasWords = false;
        for (const std::string& word : UsageWords(forms[i])) {
            if (lineHasWords && line.size() + 1 + word.size() > columns) {
                text += line + "\n";
                line = indent;
                lineHasWords = false;
            }
            line += (lineHasWords ? " " : "") + word;
            lineHasWords = true;
        }
        text += line + "\n";
    }
    return text;
}

std::string UsageProblem(const CLI::App& app, const CLI::ParseError& error) {
    if (const auto* missing = dynamic_cast<const CLI::RequiredError*>(&error)) {
        return MissingProblem(app, *missing);
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        return ExtraProblem(app);
    }
    if (const auto* mismatch = dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        return CountProblem(app, *mismatch);
    }
    if (const auto* conversion = dynamic_cast<const CLI::ConversionError*>(&error)) {
        return FlagValueProblem(*conversion);
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        // "--json excludes --csv"
        const std::string message = error.what();
        const std::size_t gap = message.find(" excludes ");
        if (gap != std::string::npos) {
            return message.substr(gap + 10) + " cannot be given with " + message.substr(0, gap) +
                   "; give one of them";
        }
    }
    // A value an option's own check refused ("--port: ..."): that check's words.
    return TextAfterColon(error.what());
}
