/*
 * Plain checks on the text of a request, and the making of the token that some of them compare.
 * The lookups return views into the caller's text, so a value found lives only as long as that
 * text. Text that does not fit the form looked for counts as no match, which is false or an empty
 * view.
 */
#include "station/web/web_access.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace {

bool AllDigits(std::string_view text) {
    // The empty text is refused apart, since all_of is true for it.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "127.x.x.x": four numbers up to 255, the first 127.
bool IsLoopbackIPv4(std::string_view text) {
    int numbers = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view number = text.substr(0, dot);
        // The length is checked before stoi, which would throw on a number too long for an int.
        if (!AllDigits(number) || number.size() > 3 || std::stoi(std::string(number)) > 255) {
            return false;
        }
        if (numbers == 0 && number != "127") {
            return false;
        }
        ++numbers;
        if (dot == std::string_view::npos) {
            return numbers == 4;
        }
        // A dot at the end, as in "127.0.0.1.", leaves an empty text, which the next round
        // refuses.
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

bool NamesLoopbackHost(std::string_view host) {
    std::string_view name = host;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // The bracket stays in the name: "[::1]:7730" splits into "[::1]" and ":7730".
        name = host.substr(0, close + 1);
    } else {
        name = host.substr(0, host.find(':'));
    }
    if (name.size() < host.size()) {
        const std::string_view rest = host.substr(name.size());
        if (rest.front() != ':' || !AllDigits(rest.substr(1))) {
            return false;
        }
    }
    return SameLetters(name, "localhost") || name == "[::1]" || IsLoopbackIPv4(name);
}

bool IsSameOrigin(std::string_view origin, std::string_view host) {
    constexpr std::string_view scheme = "http://";
    return !host.empty() && origin.size() == scheme.size() + host.size() &&
           SameLetters(origin.substr(0, scheme.size()), scheme) &&
           SameLetters(origin.substr(scheme.size()), host);
}

std::string_view QueryValue(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // The first pair of that name wins, and its value is returned as sent, with no
        // percent-decoding.
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string_view CookieValue(std::string_view cookies, std::string_view name) {
    while (!cookies.empty()) {
        const std::size_t semicolon = cookies.find(';');
        std::string_view pair = cookies.substr(0, semicolon);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        cookies.remove_prefix(semicolon + 1);
    }
    return {};
}

std::string TokenCookieName(std::uint16_t port) {
    return "kelvane_token_" + std::to_string(port);
}

bool EqualInConstantTime(std::string_view given, std::string_view expected) {
    // The length is no secret: every token has 32 digits.
    if (given.size() != expected.size()) {
        return false;
    }
    // Gathers the differing bits of all bytes and is tested only after the last, so the loop takes
    // as many rounds for a wrong first digit as for a wrong last one.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

std::string MakeToken() {
    std::random_device random;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 4; ++word) {
        // Each word gives eight digits, lowest four bits first: 0x1234abcd becomes "dcba4321", and
        // four words make 32 digits.
        std::uint32_t bits = random();
        for (int digit = 0; digit < 8; ++digit) {
            token.push_back(kDigits[bits & 0xf]);
            bits >>= 4;
        }
    }
    return token;
}
