// Start and stop order over the services' dependencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "servicegraph.h"

namespace {

using vlx::svc::ServiceConfig;
using Names = std::vector<std::wstring>;

// Builds one config per (name, dependencies) pair, in table order; only name and dependencies are
// set, and every other field keeps ServiceConfig's defaults.
std::vector<ServiceConfig> Services(const std::vector<std::pair<std::wstring, Names>>& table) {
  std::vector<ServiceConfig> all;
  for (const auto& [name, deps] : table) {
    ServiceConfig c;
    c.name = name;
    c.dependencies = deps;
    all.push_back(c);
  }
  return all;
}

// Yarrowen needs Olvanet and Brastique; Brastique needs Olvanet; Skelpidar needs Yarrowen.
const auto kChain = Services({{L"Quendrix", {}},
                              {L"Olvanet", {}},
                              {L"Brastique", {L"olvanet"}},
                              {L"Yarrowen", {L"Olvanet", L"Brastique"}},
                              {L"Skelpidar", {L"YARROWEN"}}});

// Names match without regard to case: "skelpidar" finds Skelpidar, and kChain's "olvanet" and
// "YARROWEN" still resolve, while the result uses the configured spelling. Tracing Skelpidar: it
// needs Yarrowen, Yarrowen needs Olvanet and Brastique, and Brastique needs Olvanet. So Olvanet
// appears once and first, and Quendrix, which nothing needs, does not appear.
TEST(ServiceGraph, StartOrderPutsDependenciesFirst) {
  struct Case {
    std::wstring name;
    std::vector<ServiceConfig> all;
    DWORD result;
    Names order;
  };
  // The last three cases set two kinds of loop, one between two services and one of a service on
  // itself, apart from a dependency that names no configured service, which gets its own error
  // distinct from an unknown requested service.
  const Case cases[] = {
      {L"Quendrix", kChain, ERROR_SUCCESS, {L"Quendrix"}},
      {L"skelpidar", kChain, ERROR_SUCCESS, {L"Olvanet", L"Brastique", L"Yarrowen", L"Skelpidar"}},
      {L"Yarrowen", kChain, ERROR_SUCCESS, {L"Olvanet", L"Brastique", L"Yarrowen"}},
      {L"Missing", kChain, ERROR_SERVICE_DOES_NOT_EXIST, {}},
      {L"A", Services({{L"A", {L"B"}}, {L"B", {L"A"}}}), vlx::svc::ERROR_CIRCULAR_DEPENDENCY, {}},
      {L"A", Services({{L"A", {L"A"}}}), vlx::svc::ERROR_CIRCULAR_DEPENDENCY, {}},
      {L"A", Services({{L"A", {L"Gone"}}}), vlx::svc::ERROR_SERVICE_DEPENDENCY_DELETED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    // The sentinel shows that any failure leaves the output vector as it was, while success
    // replaces it entirely.
    Names order = {L"untouched"};
    EXPECT_EQ(vlx::svc::StartOrder(c.name, c.all, &order), c.result);
    EXPECT_EQ(order, c.result == ERROR_SUCCESS ? c.order : Names{L"untouched"});
  }
}

// Skelpidar depends on Olvanet only through Yarrowen, yet it is still listed. Each service stops
// before anything it needs, so Yarrowen precedes Brastique. The named service itself is left out,
// and an unknown name gives an empty list rather than an error.
TEST(ServiceGraph, DependentsStopBeforeWhatTheyNeed) {
  EXPECT_EQ(vlx::svc::DependentsInStopOrder(L"Olvanet", kChain), (Names{L"Skelpidar", L"Yarrowen", L"Brastique"}));
  EXPECT_EQ(vlx::svc::DependentsInStopOrder(L"yarrowen", kChain), (Names{L"Skelpidar"}));
  EXPECT_TRUE(vlx::svc::DependentsInStopOrder(L"Quendrix", kChain).empty());
  EXPECT_TRUE(vlx::svc::DependentsInStopOrder(L"Missing", kChain).empty());
}

// For every dependency edge in kChain, the dependent's position in the shutdown order must come
// before the position of the service it needs.
TEST(ServiceGraph, ShutdownStopsEveryServiceAfterItsDependents) {
  const Names order = vlx::svc::ShutdownOrder(kChain);
  ASSERT_EQ(order.size(), kChain.size());
  auto at = [&](const wchar_t* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  for (const ServiceConfig& c : kChain) {
    for (const std::wstring& d : c.dependencies) {
      // Dependencies are found with SameServiceName because kChain spells some of them in other
      // cases, while at() looks up configured names, which appear verbatim.
      const Names::const_iterator it = std::find_if(order.begin(), order.end(), [&](const std::wstring& n) {
        return vlx::svc::SameServiceName(n, d);
      });
      EXPECT_LT(at(c.name.c_str()), it - order.begin()) << "a dependent stops first";
    }
  }
  // A loop does not hang the shutdown; both still stop.
  EXPECT_EQ(vlx::svc::ShutdownOrder(Services({{L"A", {L"B"}}, {L"B", {L"A"}}})).size(), 2u);
}

}  // namespace
