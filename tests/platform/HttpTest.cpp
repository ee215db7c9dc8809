// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Http.h"

#include "platform/ScriptedServer.h"
#include "platform/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <latch>
#include <mutex>
#include <sstream>
#include <zlib.h>

namespace ledgerfinch {
namespace {

using namespace std::chrono_literals;
using test::answering;
using test::ScriptedServer;
using test::ServerConnection;
using test::ServerRequest;
using testing::HasSubstr;
using testing::Not;

/// Its text names what came back, for the messages of failed tests.
std::string summary(const HttpResponse& response) {
    static const char* const names[] = {"InvalidUrl", "NoAnswer", "TimedOut", "Tls", "CutOff", "TooLarge", "Cancelled"};
    auto text = std::to_string(response.status);
    if (response.error) text += std::string(" ") + names[static_cast<int>(response.error->kind)];
    return text;
}

std::string gzipped(const std::string& text) {
    z_stream stream{};
    std::string packed(text.size() + 1024, '\0');
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

class HttpTest : public testing::Test {
protected:
    HttpResponse get(const std::string& url) { return session.send({.url = url}); }

    HttpSession session;
};

TEST_F(HttpTest, CarriesMethodHeadersAndBodiesBothWays) {
    const ScriptedServer server(answering([](ServerConnection& connection, const ServerRequest& request) {
        connection.answer(200, request.head + "\n" + request.body, "X-Version: 2.20.1\r\nSet-Cookie: a=b\r\n");
    }));
    std::string body(3 * 1024 * 1024, 'x');
    for (std::size_t index = 0; index < body.size(); index += 7)
        body[index] = static_cast<char>(index);
    HttpRequest request{.method = "PATCH", .url = server.url("/api/documents/1/?full=true"), .body = body};
    setHeader(request.headers, "Authorization", "Token first");
    setHeader(request.headers, "AUTHORIZATION", "Token secret");
    setHeader(request.headers, "X-Evil", "one\r\nX-Smuggled: two");
    setHeader(request.headers, "", "nameless");
    setHeader(request.headers, "Content-Length", "5");

    const auto response = session.send(std::move(request));

    ASSERT_EQ("200", summary(response));
    EXPECT_EQ("2.20.1", header(response.headers, "x-version"));
    EXPECT_EQ(std::nullopt, header(response.headers, "x-other"));
    EXPECT_TRUE(response.body.ends_with(body));
    const auto head = response.body.substr(0, response.body.size() - body.size());
    EXPECT_TRUE(head.starts_with("PATCH /api/documents/1/?full=true HTTP/1.1\r\n")) << head;
    EXPECT_THAT(head, HasSubstr("AUTHORIZATION: Token secret\r\n"));
    EXPECT_THAT(head, HasSubstr("User-Agent: Ledgerfinch/"));
    EXPECT_THAT(head, Not(HasSubstr("Smuggled")));
    EXPECT_THAT(head, Not(HasSubstr("Token first")));

    EXPECT_THAT(get(server.url()).body, Not(HasSubstr("ookie:"))) << "the cookie came back";
}

TEST_F(HttpTest, SendsEmptyBodiesAsTheirMethodsNeed) {
    const ScriptedServer server(answering([](ServerConnection& connection, const ServerRequest& request) {
        connection.answer(200, request.method == "HEAD" ? "" : request.head, "");
    }));
    for (const auto* method : {"GET", "HEAD", "DELETE", "POST", "PUT", "PATCH", "OPTIONS"}) {
        const auto response = session.send({.method = method, .url = server.url()});
        ASSERT_EQ("200", summary(response)) << method;
        if (std::string_view(method) != "HEAD") {
            EXPECT_TRUE(response.body.starts_with(method)) << response.body;
        }
    }
}

TEST_F(HttpTest, HeadWithALengthIsComplete) {
    const ScriptedServer server(answering([](ServerConnection& connection, const ServerRequest&) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n");
    }));
    for (int repetition = 0; repetition < 2; ++repetition) {
        EXPECT_EQ("200", summary(session.send({.method = "HEAD", .url = server.url()})));
    }
}

TEST_F(HttpTest, StatusErrorsAreAnswersAndAreAskedForOnce) {
    std::atomic<int> requests{0};
    const ScriptedServer server(answering([&](ServerConnection& connection, const ServerRequest& request) {
        ++requests;
        const int status = std::stoi(request.target.substr(1));
        connection.answer(status, "{\"detail\":\"why\"}",
                          status == 401   ? "WWW-Authenticate: Basic realm=\"api\"\r\n"
                          : status == 407 ? "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                                          : "");
    }));
    int expected = 0;
    for (const auto* method : {"GET", "POST"}) {
        for (const int status : {201, 202, 204, 206, 300, 304, 400, 401, 403, 404, 405, 406, 407, 409,
                                 410, 413, 415, 418, 422, 429, 499, 500, 501, 502, 503, 504, 599}) {
            const auto response = session.send({.method = method,
                                                .url = server.url("/" + std::to_string(status)),
                                                .body = method == std::string("POST") ? "{}" : ""});
            EXPECT_EQ(std::to_string(status), summary(response)) << method;
            EXPECT_EQ(status == 204 || status == 304 ? "" : "{\"detail\":\"why\"}", response.body)
                << method << " " << status;
            EXPECT_EQ(++expected, requests) << method << " " << status;
        }
    }
}

TEST_F(HttpTest, UnpacksCompressedBodiesAndNoticesBrokenOnes) {
    std::string text;
    for (int number = 0; number < 50'000; ++number)
        text += std::to_string(number) + "\n";
    const auto packed = gzipped(text);
    const ScriptedServer server([&](ServerConnection& connection) {
        const auto request = connection.readRequest();
        if (!request) return;
        const auto& target = request->target;
        auto sent = packed;
        if (target.find("cut") != std::string::npos) sent.resize(sent.size() / 2);
        if (target.find("torn") != std::string::npos) sent[sent.size() / 2] = static_cast<char>(~sent[sent.size() / 2]);
        if (target.find("twice") != std::string::npos) sent += packed;
        if (target.find("none") != std::string::npos) sent.clear();
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n";
        if (target.starts_with("/length")) {
            const auto length = target.find("cut") == std::string::npos ? sent.size() : packed.size();
            connection.send(head + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + sent);
        } else if (target.starts_with("/chunked")) {
            std::stringstream size;
            size << std::hex << sent.size();
            connection.send(head + "Transfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + sent + "\r\n0\r\n\r\n");
        } else {
            connection.send(head + "\r\n" + sent);
        }
    });
    for (const std::string frame : {"/length", "/chunked", "/close"}) {
        const auto whole = get(server.url(frame));
        EXPECT_EQ("200", summary(whole)) << frame;
        EXPECT_TRUE(whole.body == text) << frame;
        EXPECT_EQ("200 CutOff", summary(get(server.url(frame + "/cut")))) << frame;
        EXPECT_EQ("200 CutOff", summary(get(server.url(frame + "/torn")))) << frame;
    }
    EXPECT_TRUE(get(server.url("/length/twice")).body == text + text);
    EXPECT_EQ("200", summary(get(server.url("/length/none"))));
    EXPECT_EQ("200 TooLarge", summary(session.send({.url = server.url("/close"), .maximumBodyBytes = 100'000})));
    EXPECT_EQ("200", summary(session.send(
                         {.url = server.url("/close"), .maximumBodyBytes = static_cast<std::int64_t>(text.size())})));
    HttpRequest identity{.url = server.url("/length")};
    setHeader(identity.headers, "Accept-Encoding", "gzip");
    EXPECT_TRUE(session.send(std::move(identity)).body == packed);
}

TEST_F(HttpTest, ConnectionCutInTheBodyIsAnErrorWithItsStatus) {
    const std::string cutHeads[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhalf",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nhalf\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nhalf",
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 100\r\n\r\n\x1f\x8b\x08",
    };
    for (const auto& head : cutHeads) {
        std::promise<void> heard;
        const ScriptedServer server([&](ServerConnection& connection) {
            if (!connection.readRequest()) return;
            connection.send(head);
            // Qt can't tell a chunked body from a whole one when its end comes in the same read as its beginning.
            if (head.find("chunked") != std::string::npos) heard.get_future().wait_for(5s);
        });
        std::once_flag once;
        HttpRequest request{.url = server.url()};
        request.downloadProgress = [&](std::int64_t received, std::int64_t) {
            if (received > 0) std::call_once(once, [&] { heard.set_value(); });
        };
        const auto response = session.send(std::move(request));
        EXPECT_EQ("200 CutOff", summary(response)) << head;
        EXPECT_EQ("", response.body) << head;
    }
    const ScriptedServer failing([](ServerConnection& connection) {
        if (connection.readRequest()) connection.send("HTTP/1.1 500 Oops\r\nContent-Length: 9\r\n\r\nhalf");
    });
    EXPECT_EQ("500 CutOff", summary(get(failing.url())));
}

TEST_F(HttpTest, BodyWithoutALengthEndsWithTheConnection) {
    const ScriptedServer server([](ServerConnection& connection) {
        if (connection.readRequest()) connection.send("HTTP/1.0 200 OK\r\n\r\nall of it");
    });
    const auto response = get(server.url());
    EXPECT_EQ("200", summary(response));
    EXPECT_EQ("all of it", response.body);
}

TEST_F(HttpTest, NobodyAnswers) {
    int port = 0;
    {
        const ScriptedServer gone([](ServerConnection&) {});
        port = gone.port();
    }
    const auto refused = get("http://127.0.0.1:" + std::to_string(port) + "/?token=secret");
    EXPECT_EQ("0 NoAnswer", summary(refused));
    EXPECT_EQ("Connection refused", refused.error->description);

    const ScriptedServer mute([](ServerConnection& connection) { connection.readRequest(); });
    EXPECT_EQ("0 NoAnswer", summary(get(mute.url())));
    const ScriptedServer garbage([](ServerConnection& connection) {
        connection.readRequest();
        connection.send("SSH-2.0-OpenSSH_9.2p1\r\n\r\n");
    });
    EXPECT_EQ("0 NoAnswer", summary(get(garbage.url())));
    for (const auto* url : {"", "server", "ftp://server/", "http://", "http://ser ver/", "http://a:99999/", "/path"}) {
        EXPECT_EQ("0 InvalidUrl", summary(get(url))) << url;
    }
}

TEST_F(HttpTest, WritingRequestIsNeverCarriedOutTwice) {
    std::atomic<int> posts{0};
    // A kept connection, so that Qt would think it went stale.
    const ScriptedServer dropping([&](ServerConnection& connection) {
        while (const auto request = connection.readRequest()) {
            if (request->method == "POST") {
                ++posts;
                return;
            }
            connection.answer(200, "");
        }
    });
    ASSERT_EQ("200", summary(get(dropping.url())));
    EXPECT_EQ("0 NoAnswer", summary(session.send({.method = "POST", .url = dropping.url(), .body = "{\"a\":1}"})));
    EXPECT_EQ(1, posts);
}

TEST_F(HttpTest, ConnectionsThatTheServerClosedAreReplaced) {
    const auto closing = [](const char* headers) {
        return [headers](ServerConnection& connection) {
            if (const auto request = connection.readRequest()) connection.answer(200, request->target, headers);
        };
    };
    // Only reading requests survive a server that closes without a word.
    const ScriptedServer silent(closing(""));
    const ScriptedServer announcing(closing("Connection: close\r\n"));
    for (int number = 0; number < 10; ++number) {
        const auto target = "/" + std::to_string(number);
        EXPECT_EQ(target, get(silent.url(target)).body);
        EXPECT_EQ(target, session.send({.method = "POST", .url = announcing.url(target), .body = "{}"}).body);
    }
}

TEST_F(HttpTest, SilenceEndsTheRequestAndADripDoesNot) {
    const ScriptedServer silent([](ServerConnection& connection) { connection.waitForClose(); });
    EXPECT_EQ("0 TimedOut", summary(session.send({.url = silent.url(), .idleTimeout = 50ms})));
    const ScriptedServer stalled([](ServerConnection& connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
        connection.waitForClose();
    });
    EXPECT_EQ("200 TimedOut", summary(session.send({.url = stalled.url(), .idleTimeout = 50ms})));
    const ScriptedServer dripping([](ServerConnection& connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
        for (int count = 0; count < 10; ++count) {
            std::this_thread::sleep_for(200ms);
            connection.send("x");
        }
    });
    EXPECT_EQ("200", summary(session.send({.url = dripping.url(), .idleTimeout = 1500ms})));
}

TEST_F(HttpTest, WaitingBehindOthersIsNotSilence) {
    std::latch release(1);
    const ScriptedServer server(answering([&](ServerConnection& connection, const ServerRequest&) {
        release.wait();
        connection.answer(200, "");
    }));
    const ScriptedServer silent([](ServerConnection& connection) { connection.waitForClose(); });
    std::vector<PendingResponse> slow;
    for (int count = 0; count < 6; ++count)
        slow.push_back(session.start({.url = server.url()}));
    auto queued = session.start({.url = server.url(), .idleTimeout = 400ms});
    EXPECT_EQ("0 TimedOut", summary(session.send({.url = silent.url(), .idleTimeout = 800ms})));
    release.count_down();
    EXPECT_EQ("200", summary(queued.wait()));
    for (auto& response : slow)
        EXPECT_EQ("200", summary(response.wait()));
}

TEST_F(HttpTest, BodiesAreCapped) {
    const std::string answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'x') + "\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" + std::string(1001, 'x'),
    };
    for (const auto& answer : answers) {
        const ScriptedServer server([&](ServerConnection& connection) {
            connection.readRequest();
            connection.send(answer);
            connection.waitForClose();
        });
        const auto response = session.send({.url = server.url(), .maximumBodyBytes = 1000});
        EXPECT_EQ("200 TooLarge", summary(response)) << answer.substr(0, 80);
        EXPECT_EQ("", response.body);
    }
    const ScriptedServer fitting(answering(
        [](ServerConnection& connection, const ServerRequest&) { connection.answer(200, std::string(1000, 'x')); }));
    EXPECT_EQ("200", summary(session.send({.url = fitting.url(), .maximumBodyBytes = 1000})));
}

TEST_F(HttpTest, FollowsRedirectsOfReadingRequestsOnTheSameServerOnly) {
    const ScriptedServer other(answering([](ServerConnection& connection, const ServerRequest& request) {
        connection.answer(200, "stolen " + request.header("Authorization").value_or(""));
    }));
    std::string base;
    const ScriptedServer server(answering([&](ServerConnection& connection, const ServerRequest& request) {
        const auto to = [&](const std::string& location, int status = 302) {
            connection.answer(status, "moved", "Location: " + location + "\r\n");
        };
        const auto& target = request.target;
        if (target == "/relative") return to("landed");
        if (target == "/absolute") return to(base + "/landed", 308);
        if (target == "/other") return to(other.url("/landed"));
        if (target == "/scheme") return to("file:///etc/passwd");
        if (target == "/userinfo")
            return to("http://user:word@127.0.0.1:" + base.substr(base.rfind(':') + 1) + "/landed");
        if (target == "/nowhere") return connection.answer(302, "moved");
        if (target.starts_with("/chain")) {
            const int left = std::stoi(target.substr(6));
            return to(left == 0 ? "/landed" : "/chain" + std::to_string(left - 1));
        }
        if (target == "/loop") return to("/loop");
        connection.answer(200, request.method + " " + request.header("Authorization").value_or("none"));
    }));
    base = server.url("");

    const auto ask = [&](const std::string& method, const std::string& path) {
        HttpRequest request{.method = method, .url = server.url(path), .body = method == "POST" ? "x" : ""};
        setHeader(request.headers, "Authorization", "Token t");
        const auto response = session.send(std::move(request));
        return summary(response) + " " + response.body;
    };
    EXPECT_EQ("200 GET Token t", ask("GET", "/relative"));
    EXPECT_EQ("200 GET Token t", ask("GET", "/absolute"));
    EXPECT_EQ("200 GET Token t", ask("GET", "/chain4"));
    for (const auto* path : {"/chain5", "/loop", "/other", "/scheme", "/userinfo", "/nowhere"}) {
        EXPECT_EQ("302 moved", ask("GET", path)) << path;
    }
    EXPECT_EQ("302 moved", ask("POST", "/relative"));
    EXPECT_EQ("302 moved", ask("DELETE", "/relative"));

    // Where an answer comes from, and where one leads that isn't followed.
    EXPECT_EQ(base + "/landed", get(server.url("/relative")).url);
    EXPECT_EQ("", get(server.url("/relative")).redirect);
    EXPECT_EQ(other.url("/landed"), get(server.url("/other")).redirect);
    EXPECT_EQ(base + "/landed", get(server.url("/userinfo")).redirect);
    EXPECT_EQ("", get(server.url("/scheme")).redirect);
}

TEST_F(HttpTest, ARedirectedBodyIsNotSentOn) {
    std::atomic<int> requests{0};
    const ScriptedServer server(answering([&](ServerConnection& connection, const ServerRequest& request) {
        ++requests;
        connection.answer(std::stoi(request.target.substr(1)), "moved", "Location: https://elsewhere/\r\n");
    }));
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const auto* method : {"POST", "PATCH", "PUT"}) {
            const auto response = session.send(
                {.method = method, .url = server.url("/" + std::to_string(status)), .body = std::string(100'000, 'x')});
            EXPECT_EQ(std::to_string(status), summary(response)) << method;
            EXPECT_EQ("https://elsewhere/", response.redirect) << method;
        }
    }
    EXPECT_EQ(15, requests);
}

TEST_F(HttpTest, TheOriginOfAnAddressHidesTheRestOfIt) {
    EXPECT_EQ("https://a.example", originOf("https://user:word@A.example:443/path?token=t#x"));
    EXPECT_EQ("http://[::1]:8000", originOf("http://[::1]:8000/"));
    EXPECT_EQ("", originOf("file:///etc/passwd"));
}

TEST_F(HttpTest, CancelledRequestsReleaseTheirWaiters) {
    std::latch arrived(2);
    std::latch closed(2);
    const ScriptedServer server([&](ServerConnection& connection) {
        connection.readRequest();
        arrived.count_down();
        connection.waitForClose();
        closed.count_down();
    });
    auto pending = session.start({.url = server.url()});
    auto dropped = session.start({.url = server.url()});
    std::thread canceller([&] {
        arrived.wait();
        pending.cancel();
        dropped = PendingResponse();
    });
    EXPECT_EQ("0 Cancelled", summary(pending.wait()));
    closed.wait();
    canceller.join();

    auto finished = session.start({.url = "nonsense"});
    EXPECT_EQ("0 InvalidUrl", summary(finished.wait()));
    finished.cancel();
}

TEST_F(HttpTest, EndingTheSessionCancelsWhatIsUnderWay) {
    const ScriptedServer server([](ServerConnection& connection) { connection.waitForClose(); });
    std::vector<PendingResponse> pending;
    {
        HttpSession ending;
        for (int count = 0; count < 20; ++count)
            pending.push_back(ending.start({.url = server.url()}));
    }
    for (auto& response : pending)
        EXPECT_EQ("0 Cancelled", summary(response.wait()));
}

TEST_F(HttpTest, RefusesAnUnknownCertificate) {
    const test::TemporaryFolder folder;
    const auto key = (folder / "key.pem").string();
    const auto certificate = (folder / "certificate.pem").string();
    const auto command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                         "/CN=localhost -keyout " +
                         key + " -out " + certificate + " 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    httplib::SSLServer server(certificate.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> requests{0};
    server.Get("/", [&](const httplib::Request&, httplib::Response&) { ++requests; });
    server.set_keep_alive_timeout(1);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    const auto response = get("https://localhost:" + std::to_string(port) + "/");
    EXPECT_EQ("0 Tls", summary(response));
    EXPECT_THAT(response.error->description, HasSubstr("self-signed"));
    EXPECT_EQ(0, requests);
    server.stop();
    thread.join();

    const ScriptedServer plain(
        [](ServerConnection& connection) { connection.send("HTTP/1.1 400 Bad Request\r\n\r\n"); });
    const auto noTls = get("https://127.0.0.1:" + std::to_string(plain.port()) + "/");
    EXPECT_EQ(0, noTls.status);
    EXPECT_TRUE(noTls.error);
}

TEST_F(HttpTest, TellsOfProgress) {
    const ScriptedServer server(answering([](ServerConnection& connection, const ServerRequest&) {
        connection.answer(200, std::string(2'000'000, 'd'));
    }));
    using Steps = std::vector<std::pair<std::int64_t, std::int64_t>>;
    Steps up;
    Steps down;
    HttpRequest request{.method = "POST", .url = server.url(), .body = std::string(1'000'000, 'u')};
    request.uploadProgress = [&](std::int64_t done, std::int64_t total) {
        up.emplace_back(done, total);
    };
    request.downloadProgress = [&](std::int64_t done, std::int64_t total) {
        down.emplace_back(done, total);
    };
    ASSERT_EQ("200", summary(session.send(std::move(request))));
    ASSERT_FALSE(up.empty());
    ASSERT_FALSE(down.empty());
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
    EXPECT_TRUE(std::is_sorted(down.begin(), down.end()));
    EXPECT_EQ(std::pair(std::int64_t{1'000'000}, std::int64_t{1'000'000}), up.back());
    EXPECT_EQ(std::pair(std::int64_t{2'000'000}, std::int64_t{2'000'000}), down.back());
}

TEST_F(HttpTest, ManyCallersGetTheirOwnAnswers) {
    const ScriptedServer server(answering(
        [](ServerConnection& connection, const ServerRequest& request) { connection.answer(200, request.target); }));
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int caller = 0; caller < 8; ++caller) {
        callers.emplace_back([&, caller] {
            for (int number = 0; number < 100; ++number) {
                const auto path = "/" + std::to_string(caller) + "/" + std::to_string(number);
                if (get(server.url(path)).body != path) ++wrong;
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(0, wrong);
}

TEST(HttpAddressTest, TellsServersApart) {
    const std::pair<const char*, const char*> same[] = {
        {"http://host/a", "http://HOST:80/b?c"},    {"https://host", "https://host:443/"},
        {"http://host:8000/", "https://host:8000"}, {"http://host", "https://host"},
        {"http://host:80", "https://host:443"},     {"http://[::1]:8000/", "http://[::1]:8000/x"},
        {"http://user@host/", "http://host/"},
    };
    for (const auto& [first, second] : same) {
        EXPECT_TRUE(isSameServer(first, second)) << first << " " << second;
        EXPECT_TRUE(isSameServer(second, first)) << first << " " << second;
    }
    const std::pair<const char*, const char*> different[] = {
        {"http://host", "http://host.example"},
        {"http://host:8000", "http://host:8001"},
        {"http://host:8080", "https://host"},
        {"http://host@evil", "http://host"},
        {"http://host", "ftp://host"},
        {"", ""},
        {"http://host", "http://evil/http://host"},
        {"https://host:80", "https://host"},
    };
    for (const auto& [first, second] : different)
        EXPECT_FALSE(isSameServer(first, second)) << first << " " << second;
}

} // namespace
} // namespace ledgerfinch
