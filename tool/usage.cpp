/*
 * Explains a mistyped command line by finding its first unknown command or option and offering the
 * valid words nearest to it. unknownWords() walks the arguments against the names declared in the
 * CLI11 application, nearest() picks candidates by edit distance or a shared beginning, and
 * didYouMean() puts them into a phrase. example() stands apart as a lookup by command name.
 */
#include "tool/usage.h"

#include "host/words.h"

#include <algorithm>

namespace usage {

std::size_t distance(const std::string &a, const std::string &b) { return host::editDistance(a, b); }

std::vector<std::string> nearest(const std::string &word, const std::vector<std::string> &candidates) {
    std::vector<std::string> out;
    if (word.empty()) return out;
    // A dash or two is not what tells options apart.
    const auto bare = [](const std::string &s) { return s.substr(std::min(s.find_first_not_of('-'), s.size())); };
    // A word of dashes alone becomes empty here, because the search's npos is cut to the word's
    // size.
    const std::string w = bare(word);
    std::size_t best = std::string::npos;
    for (const auto &c : candidates) best = std::min(best, distance(w, bare(c)));
    // Two edits are allowed up to 8 letters, then a third of the length: 12 letters allow 4.
    const std::size_t allowed = std::max<std::size_t>(2, w.size() / 3);
    for (const auto &c : candidates) {
        const std::string b = bare(c);
        const bool close = best <= allowed && distance(w, b) == best;
        // Lets "pre" find "precalc" although they are 4 edits apart. Both sides need two
        // characters, or a short option such as -o would match each name beginning with o.
        const bool prefix = w.size() >= 2 && (b.rfind(w, 0) == 0 || w.rfind(b, 0) == 0) && b.size() >= 2;
        // The same name can come twice, since unknownWords() joins the global options with the
        // command's own.
        if ((close || prefix) && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates) {
    const auto near = nearest(word, candidates);
    if (near.empty()) return {};
    std::string s = " (did you mean ";
    // Three names come out as 'a', 'b' or 'c'.
    for (std::size_t k = 0; k < near.size(); ++k)
        s += (k == 0 ? "" : k + 1 == near.size() ? " or " : ", ") + ("'" + near[k] + "'");
    return s + "?)";
}

std::string example(const std::string &command) {
    static const std::pair<const char *, const char *> kExamples[] = {
        {"info", "ondara info"},
        {"run", "ondara run scene.json --frames 0:30 --out out --png pictures"},
        {"precalc", "ondara precalc scene.json --object Water"},
        {"options", "ondara options scene.json --object Water --set \"wave scale=2\" --ok --save edited.json"},
        {"demo", "ondara demo ondara-demo"},
        {"inspect", "ondara inspect Ondara.fsf Ondara.vel"},
        {"diff", "ondara diff old/Ondara.fsf new/Ondara.fsf"},
        {"view", "ondara view scene.json --frames 0:60 -o view.html"},
        {"check", "ondara check scene.json --object Water"},
    };
    for (const auto &[name, line] : kExamples)
        if (command == name) return line;
    return {};
}

namespace {

std::vector<std::string> optionNames(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::Option *opt : app.get_options()) {
        for (const auto &l : opt->get_lnames()) names.push_back("--" + l);
        for (const auto &s : opt->get_snames()) names.push_back("-" + s);
    }
    return names;
}

bool known(const std::vector<std::string> &names, const std::string &word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

} // namespace

std::string unknownWords(const CLI::App &app, const std::vector<std::string> &args) {
    std::vector<std::string> commands;
    // The filter that accepts everything asks for the declared subcommands; without an argument
    // CLI11 returns only those already parsed.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        commands.push_back(sub->get_name());
    const std::vector<std::string> global = optionNames(app);
    const CLI::App *command = nullptr;
    // An index, because a global option may use up the next word: in "-C dir run", dir must not be
    // taken for a command.
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string &a = args[k];
        if (a == "--") break;
        // A lone dash and negative numbers such as -5 count as plain words.
        const bool option = a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
        if (!option) {
            // Also passes over option values, such as the 0:30 after --frames.
            if (command) continue; // an argument of the command
            if (!known(commands, a))
                return "unknown command '" + a + "'" + didYouMean(a, commands) + "; `ondara --help` lists them";
            // get_subcommand throws for an unknown name, so the check above has to come first.
            command = app.get_subcommand(a);
            continue;
        }
        const std::string name = a.substr(0, a.find('='));
        std::vector<std::string> valid = global;
        if (command) {
            const auto own = optionNames(*command);
            valid.insert(valid.end(), own.begin(), own.end());
        }
        if (!known(valid, name))
            return "unknown option '" + name + "'" + (command ? " for " + command->get_name() : std::string()) +
                   didYouMean(name, valid);
        // Global options with a value take the next word.
        if (!command && (name == "-C" || name == "--module") && a.find('=') == std::string::npos) ++k;
    }
    return {};
}

} // namespace usage
