#pragma once
// The command-line parser's errors in kelvane-cli's own words: one clause that
// names what is wrong on the command line and, where it is not plain, what to
// give instead.

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// `app` is the parser that threw `error`, with what it parsed so far.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& error);

// The command given so far; null when none was.
const CLI::App* GivenCommand(const CLI::App& app);

// The ways to call a command ("kelvane-cli check IMAGE"), as "usage: " and
// then "   or: " lines, each wrapped to `columns` between the words or the
// bracketed groups, whichever is whole ("[--watch [--count N]]" stays on one).
std::string UsageLines(const std::vector<std::string>& forms, std::size_t columns);
