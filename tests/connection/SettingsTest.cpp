// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection/CustomHeaders.h"
#include "connection/Instances.h"
#include "connection/SameServer.h"
#include "connection/ServerDialect.h"
#include "connection/TokenRequest.h"
#include "connection/screens/CustomHeadersView.h"
#include "platform/LogSinks.h"
#include "platform/TemporaryFolder.h"
#include "store/StoreNames.h"

#include <gtest/gtest.h>

namespace ledgerfinch::test {
namespace {

class ConnectionSettings : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::unique_ptr<UserDefaults> defaults = std::move(UserDefaults::open(folder / "settings.ini").value());
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    Logger log{sink, "test"};
};

CustomHeaders oneHeader(const std::string& name, const std::string& value) {
    return {{{Uuid::random(), {name, value}}}};
}

TEST_F(ConnectionSettings, HeadersAreStoredAsTheBareDictionaryWithAlternatingLists) {
    const auto uuid = *Uuid::parse("6F9619FF-8B86-D011-B42D-00CF4FC964FF");
    const AllCustomHeaders all{{{"https://a", {{{uuid, {"X-Key", "q\"ä"}}}}}}};
    const std::string text =
        R"({"https://a":{"headers":["6F9619FF-8B86-D011-B42D-00CF4FC964FF",{"header":"X-Key","value":"q\"ä"}]}})";
    EXPECT_EQ(all.encode(), text);
    ASSERT_TRUE(AllCustomHeaders::decode(text));
    EXPECT_EQ(AllCustomHeaders::decode(text)->headers, all.headers);
}

TEST_F(ConnectionSettings, BrokenHeadersReadAsNone) {
    for (const auto* text : {"", "[]", "{", R"({"a":1})", R"({"a":{"headers":["no uuid",{"header":"h","value":"v"}]}})",
                             R"({"a":{"headers":["6F9619FF-8B86-D011-B42D-00CF4FC964FF"]}})",
                             R"({"a":{"headers":["6F9619FF-8B86-D011-B42D-00CF4FC964FF",{"header":"h"}]}})"}) {
        ASSERT_TRUE(defaults->set(AllCustomHeaders::kKey, text).ok());
        EXPECT_TRUE(AllCustomHeaders::load(*defaults).headers.empty()) << text;
    }
    EXPECT_TRUE(sink->records().empty());
}

TEST_F(ConnectionSettings, ABrokenEntryNeitherHidesNorLosesTheOthers) {
    const std::string headers = R"({"https://a":{"headers":[]},"https://broken":{"headers":7}})";
    ASSERT_TRUE(defaults->set(AllCustomHeaders::kKey, headers).ok());
    ASSERT_TRUE(storeCustomHeaders(*defaults, "https://b", oneHeader("X", "1")).ok());
    const auto allHeaders = AllCustomHeaders::load(*defaults);
    EXPECT_EQ(allHeaders.headers.size(), 2U);
    EXPECT_EQ(allHeaders.unreadable.at("https://broken"), R"({"headers":7})");

    ASSERT_TRUE(
        defaults->set(ConnectedInstances::kKey, R"({"https://a":{"store":"a"},"https://broken":{"store":7}})").ok());
    ASSERT_TRUE(registerInstance(*defaults, "https://b").ok());
    const auto connected = ConnectedInstances::load(*defaults);
    EXPECT_EQ(connected.instances.size(), 2U);
    EXPECT_EQ(connected.unreadable.at("https://broken"), R"({"store":7})");
    EXPECT_EQ(storeNames::ofAllInstances(*defaults), connected.storeNames());
    ASSERT_TRUE(registerInstance(*defaults, "https://broken").ok());
    EXPECT_TRUE(ConnectedInstances::load(*defaults).unreadable.empty());
}

TEST_F(ConnectionSettings, AnEntryWithSomebodyElsesStoreGetsItsOwn) {
    ASSERT_TRUE(defaults
                    ->set(ConnectedInstances::kKey,
                          R"({"https://a":{"store":"shared"},"https://b":{"store":"Shared"},)"
                          R"("https://c":{"store":"ledgerfinch"},"https://d":{"store":"../x"}})")
                    .ok());
    for (const auto* address : {"https://a", "https://c", "https://d"})
        ASSERT_TRUE(registerInstance(*defaults, address).ok());
    const auto connected = ConnectedInstances::load(*defaults);
    for (const auto& [address, instance] : connected.instances)
        EXPECT_TRUE(connected.ownsStore(address, instance)) << address << " " << instance.store;
    EXPECT_EQ(connected.instances.at("https://b").store, "Shared");
}

TEST_F(ConnectionSettings, HeadersThatCannotTravelAreLeftOutAndValuesStayOutOfTheLog) {
    HttpHeaders headers{{"Accept", "old"}};
    CustomHeaders custom;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"X-Good", "secret-value"},
                                                                                      {"accept", "new"},
                                                                                      {"", "x"},
                                                                                      {"X Bad", "x"},
                                                                                      {"accept-encoding", "br"},
                                                                                      {"X-Split", "a\r\nHost: b"}})
        custom.headers.emplace_back(Uuid::random(), CustomHeader{name, value});
    applyCustomHeaders(custom, headers, log);
    EXPECT_EQ(header(headers, "x-good"), "secret-value");
    EXPECT_EQ(header(headers, "Accept"), "new");
    EXPECT_EQ(headers.size(), 2U);
    EXPECT_TRUE(sink->contains("Adding custom header to request: X-Good: <private>"));
    EXPECT_FALSE(sink->contains("secret-value"));
}

TEST_F(ConnectionSettings, HeadersAreFoundUnderEitherFormAndTheLatestCounts) {
    ASSERT_TRUE(storeCustomHeaders(*defaults, "https://a/", oneHeader("X", "1")).ok());
    EXPECT_NE(AllCustomHeaders::load(*defaults).find("https://a"), nullptr);
    ASSERT_TRUE(storeCustomHeaders(*defaults, "https://a", oneHeader("X", "2")).ok());
    const auto all = AllCustomHeaders::load(*defaults);
    EXPECT_EQ(all.find("https://a/")->headers[0].second.value, "2");
    EXPECT_EQ(all.headers.size(), 1U);
    EXPECT_EQ(all.find("https://a//"), nullptr);
    EXPECT_EQ(all.find("https://A"), nullptr);
    ASSERT_TRUE(removeCustomHeaders(*defaults, "https://a/").ok());
    EXPECT_EQ(AllCustomHeaders::load(*defaults).find("https://a"), nullptr);
}

TEST_F(ConnectionSettings, AnInstanceIsRegisteredOnceUnderItsOwnStore) {
    const auto first = registerInstance(*defaults, "https://docs.example:8000");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value().store, "httpsdocs.example8000");
    ASSERT_TRUE(updateInstance(*defaults, "https://docs.example:8000/", "2026-11-22", "2.20.15").ok());
    const auto again = registerInstance(*defaults, "https://docs.example:8000/");
    EXPECT_EQ(again.value().lastSuccessfulSync, "2026-11-22");
    EXPECT_EQ(again.value().serverVersion, "2.20.15");
    // Another server whose address leaves the same characters.
    const auto colliding = registerInstance(*defaults, "https://docs.example/:8000");
    EXPECT_NE(colliding.value().store, first.value().store);
    EXPECT_EQ(ConnectedInstances::load(*defaults).instances.size(), 2U);
    EXPECT_EQ(defaults->string(ConnectedInstances::kKey).value().find("serverURL"), std::string::npos);
}

TEST_F(ConnectionSettings, ASyncThatEndsAfterTheInstanceIsGoneAddsNothing) {
    ASSERT_TRUE(updateInstance(*defaults, "https://gone", "2026-11-22", "2.20.15").ok());
    EXPECT_TRUE(ConnectedInstances::load(*defaults).instances.empty());
    EXPECT_FALSE(defaults->string(ConnectedInstances::kKey));
}

TEST(Addresses, OnlyPlainHttpAddressesAreTaken) {
    for (const auto* good :
         {"http://a", "https://docs.example:8443/paperless", "http://127.0.0.1:8000/", "http://[::1]:80"})
        EXPECT_TRUE(addresses::isValid(good)) << good;
    for (const auto* bad : {"", "https://", "ftp://a", "a", "http://a b", "http://a\n", "http://a\x7f", "https:///x",
                            "https://user:pass@a", "https://user@a/b"})
        EXPECT_FALSE(addresses::isValid(bad)) << bad;
    EXPECT_EQ(addresses::withoutSlash("http://a//"), "http://a/");
}

TEST(Addresses, TheTokenTravelsOnlyToItsServerAndNeverDownToHttp) {
    EXPECT_TRUE(leadsToServer("https://a:8000/api/?page=2", "https://a:8000/sub"));
    EXPECT_TRUE(isUnderPathOf("https://a/sub/api/?page=2", "https://a/sub"));
    EXPECT_TRUE(isUnderPathOf("https://a/api/", "https://a"));
    for (const auto* outside : {"https://a/api/", "https://a/subway/api/", "https://a/sub/../api/",
                                "https://a/sub/%2e%2E/api/", "https://a?/sub/"})
        EXPECT_FALSE(isUnderPathOf(outside, "https://a/sub")) << outside;
    EXPECT_FALSE(leadsToServer("http://a:8000/api/", "https://a:8000"));
    EXPECT_FALSE(leadsToServer("https://a.evil:8000/", "https://a:8000"));
    EXPECT_FALSE(leadsToServer("https://a:8000@evil/", "https://a:8000"));
    EXPECT_FALSE(leadsToServer("/api/", "https://a:8000"));
    EXPECT_FALSE(leadsToServer("https://a:8001/", "https://a:8000"));
}

TEST(ServerDialect, LearnsTheNewestVersionAndBelievesNoNonsense) {
    ServerDialect dialect;
    EXPECT_EQ(dialect.acceptHeader(), "application/json; version=2");
    for (const auto* nonsense : {"", "x", "-3", "9x", "99999999999"}) {
        dialect.hear({200, {{"X-Api-Version", nonsense}}, {}, {}});
        EXPECT_FALSE(dialect.newestVersion()) << nonsense;
    }
    dialect.hear({200, {{"X-Api-Version", "9"}}, {}, {}});
    dialect.hear({401, {}, {}, {}});
    EXPECT_EQ(dialect.newestVersion(), 9);
}

TEST(TokenAnswer, TellsTokensErrorsAndOtherThingsApart) {
    EXPECT_EQ(readTokenAnswer(R"({"token":"abc"})").token, "abc");
    for (const auto* body :
         {"", "<html>", "[]", R"("token")", R"({"token":5})", R"({"token":""})", R"({"token":"a\nb"})"})
        EXPECT_FALSE(readTokenAnswer(body).token) << body;
    EXPECT_TRUE(readTokenAnswer(R"({"non_field_errors":["no"]})").namesNonFieldErrors);
    EXPECT_FALSE(readTokenAnswer(R"({"non_field_errors":[]})").namesNonFieldErrors);
    EXPECT_FALSE(readTokenAnswer(R"({"non_field_errors":["no"],"x":1})").namesNonFieldErrors);
}

TEST(CustomHeadersView, DiscardDropsEvenWhatWasThereBefore) {
    CustomHeadersView editor;
    editor.setConfiguredHeaders(oneHeader("X", "1"));
    editor.add();
    editor.setHeader(1, QStringLiteral("Y"));
    editor.setValue(1, QStringLiteral("2"));
    EXPECT_EQ(editor.configuredHeaders().headers[1].second, (CustomHeader{"Y", "2"}));
    editor.remove(0);
    editor.remove(7);
    EXPECT_EQ(editor.data(editor.index(0), CustomHeadersView::HeaderRole).toString(), QStringLiteral("Y"));
    int dismissals = 0;
    QObject::connect(&editor, &CustomHeadersView::dismissed, [&] { ++dismissals; });
    editor.discard();
    EXPECT_EQ(editor.count(), 0);
    EXPECT_EQ(dismissals, 1);
}

} // namespace
} // namespace ledgerfinch::test
