// Fakes for the service client's tests: a scripted HTTP transport that records every request,
// a random source that always answers the low or the high end, and URL reading helpers.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "service/http_transport.h"
#include "util/random_source.h"

namespace dorvex::testing {

inline constexpr const char* kSuccessBody = R"({"IsSuccess":true,"Data":null,"ErrorMessage":null})";

class FakeTransport : public HttpTransport {
 public:
  using Step = std::function<HttpReply(const HttpRequest&)>;

  // The request is recorded before the step runs, and the step is removed from the queue before it
  // is called. An attempt that throws is therefore counted and used up like one that answers, and
  // the next attempt meets the next step. With an empty queue the answer is a plain success.
  HttpReply send(const HttpRequest& request) override {
    requests.push_back(request);
    if (steps.empty()) return HttpReply{200, kSuccessBody};
    Step step = std::move(steps.front());
    steps.pop_front();
    return step(request);
  }
  HttpReply download_to_file(const std::string&, const std::string&) override {
    throw std::logic_error("FakeTransport does not download");
  }

  void reply(int status, std::string body, int times = 1) {
    // Steps are appended, so several calls script a sequence. The lambda copies status and body
    // because it runs after this call has returned.
    for (int i = 0; i < times; ++i) steps.push_back([=](const HttpRequest&) { return HttpReply{status, body}; });
  }
  void reply_data(const nlohmann::json& data) {
    reply(200, nlohmann::json{{"IsSuccess", true}, {"Data", data}, {"ErrorMessage", nullptr}}.dump());
  }
  // The HTTP status is 200: the refusal lies in the body alone, which sets it apart from a
  // transport or status failure.
  void refuse(std::string message) {
    reply(200, nlohmann::json{{"IsSuccess", false}, {"Data", nullptr}, {"ErrorMessage", message}}.dump());
  }
  template <typename E, typename... Args>
  void fail(int times, Args... args) {
    for (int i = 0; i < times; ++i) {
      // The explicit return type is needed because the lambda only throws; its deduced type would
      // be void, which does not fit Step. A new exception is built from the copied arguments on
      // each call.
      steps.push_back([=](const HttpRequest&) -> HttpReply { throw E(args...); });
    }
  }

  // The JSON body of request i (null for an empty body).
  nlohmann::json body(std::size_t i) const {
    const auto& text = requests.at(i).body;
    return text && !text->empty() ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  std::vector<HttpRequest> requests;
  std::deque<Step> steps;
};

class EdgeRandom : public RandomSource {
 public:
  explicit EdgeRandom(bool high = false) : high_(high) {}
  // The choice between the ends is fixed at construction, which makes randomised pauses exact.
  std::int64_t between(std::int64_t low, std::int64_t high) override { return high_ ? high : low; }

 private:
  bool high_;
};

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("bad percent escape");
}

inline std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign; a shorter tail is copied unchanged.
    // For example, %7B gives 7 * 16 + 11 = 123, the character {. A plus sign is not turned into a
    // space.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The part of a URL after "/rest/" before the query ("Service.svc/rest/Op?..." gives "Op").
inline std::string operation_of(const std::string& url) {
  auto rest = url.find("/rest/");
  auto query = url.find('?');
  if (rest == std::string::npos) return {};
  // The 6 is the length of "/rest/". With "/rest/" at 20 and the question mark at 28, the name
  // starts at 26 and is 28 - 20 - 6 = 2 characters long.
  return url.substr(rest + 6, query == std::string::npos ? std::string::npos : query - rest - 6);
}

// The service file name of a URL ("AccountContent.svc").
inline std::string service_of(const std::string& url) {
  auto rest = url.find("/rest/");
  auto start = url.rfind('/', rest - 1);
  return url.substr(start + 1, rest - start - 1);
}

// The decoded query pairs of a URL, in order.
inline std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto query = url.find('?');
  if (query == std::string::npos) return pairs;
  std::string rest = url.substr(query + 1);
  std::size_t start = 0;
  // The comparison includes the end of the text, so an empty query or a trailing & yields one last
  // pair with empty name and value.
  while (start <= rest.size()) {
    auto end = rest.find('&', start);
    std::string pair = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto eq = pair.find('=');
    // Splitting comes before decoding, so an escaped & or = stays inside its value. Only the first
    // = separates: a=b=c gives a and b=c, and a name without = gets an empty value.
    pairs.emplace_back(percent_decode(pair.substr(0, eq)), eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pairs;
}

}  // namespace dorvex::testing
