// A JSON line reaches the terminal printable: JSON escapes the C0 controls in
// its strings, but not DEL or the C1 controls, which outside text (an image's
// file name, say) may hold.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/reports/exchange_report.h"
#include "tests/support/printable_oracle.h"

namespace {

TEST(JsonLine, TextThatWouldReachTheTerminalAsACommandIsEscaped) {
    const std::vector<std::string> names{
        "fw\xc2\x9b"
        "2J.bin",
        "fw\x7f.bin",
        "fw\x9b"
        "2J.bin",
        "fw\x1b[2J.bin"};
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        nlohmann::ordered_json json;
        json["image"] = name;
        json["maker"] = "Fabrik\xc3\xa4";
        std::ostringstream out;
        WriteJsonLine(json, out);
        EXPECT_TRUE(IsPrintableText(out.str(), {.newlines = true})) << out.str();
        const nlohmann::json read = nlohmann::json::parse(out.str(), nullptr, false);
        ASSERT_TRUE(read.is_object()) << out.str();
        EXPECT_EQ(read["maker"], "Fabrik\xc3\xa4");
    }
}

TEST(JsonLine, PrintableUtf8StaysAsItIs) {
    nlohmann::ordered_json json;
    json["maker"] = "Fabrik\xc3\xa4 \xe2\x9c\x93";
    std::ostringstream out;
    WriteJsonLine(json, out);
    EXPECT_EQ(out.str(), "{\"maker\":\"Fabrik\xc3\xa4 \xe2\x9c\x93\"}\n");
}

}  // namespace
