// The order of starting and stopping: dependencies start first, dependents stop
// first; names compare ignoring case.
#include "servicegraph.h"

#include <algorithm>

namespace vlx::svc {
namespace {

const ServiceConfig* Find(const std::vector<ServiceConfig>& all, const std::wstring& name) {
  for (const ServiceConfig& c : all) {
    if (SameServiceName(c.name, name)) return &c;
  }
  return nullptr;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::wstring& n) { return SameServiceName(n, name); });
}

DWORD Visit(const ServiceConfig& c, const std::vector<ServiceConfig>& all, std::vector<std::wstring>* onPath,
            std::vector<std::wstring>* order) {
  if (Contains(*order, c.name)) return ERROR_SUCCESS;
  if (Contains(*onPath, c.name)) return ERROR_CIRCULAR_DEPENDENCY;
  onPath->push_back(c.name);
  for (const std::wstring& d : c.dependencies) {
    const ServiceConfig* dep = Find(all, d);
    if (dep == nullptr) return ERROR_SERVICE_DEPENDENCY_DELETED;
    if (DWORD r = Visit(*dep, all, onPath, order); r != ERROR_SUCCESS) return r;
  }
  onPath->pop_back();
  order->push_back(c.name);
  return ERROR_SUCCESS;
}

// Dependents first: everything that depends on c, then c.
void VisitDependents(const ServiceConfig& c, const std::vector<ServiceConfig>& all, std::vector<std::wstring>* seen,
                     std::vector<std::wstring>* order) {
  if (Contains(*seen, c.name)) return;
  seen->push_back(c.name);
  for (const ServiceConfig& other : all) {
    if (Contains(other.dependencies, c.name)) VisitDependents(other, all, seen, order);
  }
  order->push_back(c.name);
}

}  // namespace

DWORD StartOrder(const std::wstring& name, const std::vector<ServiceConfig>& all, std::vector<std::wstring>* order) {
  const ServiceConfig* c = Find(all, name);
  if (c == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  std::vector<std::wstring> onPath;
  std::vector<std::wstring> result;
  if (DWORD r = Visit(*c, all, &onPath, &result); r != ERROR_SUCCESS) return r;
  *order = result;
  return ERROR_SUCCESS;
}

std::vector<std::wstring> DependentsInStopOrder(const std::wstring& name, const std::vector<ServiceConfig>& all) {
  std::vector<std::wstring> order;
  const ServiceConfig* c = Find(all, name);
  if (c == nullptr) return order;
  std::vector<std::wstring> seen;
  VisitDependents(*c, all, &seen, &order);
  order.pop_back();  // name itself
  return order;
}

std::vector<std::wstring> ShutdownOrder(const std::vector<ServiceConfig>& all) {
  std::vector<std::wstring> seen;
  std::vector<std::wstring> order;
  for (const ServiceConfig& c : all) VisitDependents(c, all, &seen, &order);
  return order;
}

}  // namespace vlx::svc
