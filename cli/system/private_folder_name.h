#pragma once
// How a private folder is named: "kelvane-<purpose>-<pid>-<start>-<six letters
// or digits>", where the process ID and the process's start time (as the
// system counts it) name the owner, so that a later run can tell a folder
// whose owner has ended, even when its process ID has been given to a new
// process since.

#include <cstdint>
#include <optional>
#include <string>

struct PrivateFolderOwner {
    std::uint64_t pid = 0;
    std::uint64_t start = 0;
};

// "kelvane-<purpose>-<pid>-<start>-": the suffix is added as the folder is made.
std::string PrivateFolderPrefix(const std::string& purpose, const PrivateFolderOwner& owner);

// The owner named by a name of exactly that form; nullopt for any other name.
std::optional<PrivateFolderOwner> PrivateFolderOwnerOf(const std::string& name);

// The letters and digits a suffix is made of.
inline constexpr char kPrivateFolderSuffixLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kPrivateFolderSuffixSize = 6;
