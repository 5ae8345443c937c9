// The front-end's list of commands against the back-end's command table: a command added or renamed
// on one side only would fail at run time as "Command NAME not found".

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/dispatch.h"

TEST(FrontendContract, TheFrontEndNamesExactlyTheBackEndsCommands) {
    std::ifstream in(std::string(LUMARET_SOURCE_DIR) + "/frontend/src/api/commands.ts");
    ASSERT_TRUE(in) << "frontend/src/api/commands.ts is missing";
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const size_t begin = source.find("COMMAND_NAMES = [");
    const size_t end = source.find("] as const", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string list = source.substr(begin, end - begin);

    std::vector<std::string> front;
    const std::regex quoted("\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator();
         ++it) {
        front.push_back((*it)[1]);
    }
    std::vector<std::string> back;
    for (auto name : lumaret::command_names()) back.emplace_back(name);
    std::sort(front.begin(), front.end());
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back.size(), 56u);
    EXPECT_EQ(front, back);
}
