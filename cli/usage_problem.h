#pragma once
// The command-line parser's errors in kelvane-cli's own words: one clause that
// names what is wrong on the command line and, where it is not plain, what to
// give instead.

#include <CLI/CLI.hpp>

#include <string>

// `app` is the parser that threw `error`, with what it parsed so far.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& error);
