// The order services start and stop in: dependencies start first, dependents
// stop first. Names compare ignoring case, as service names do.
#pragma once

#include <string>
#include <vector>

#include "servicedb.h"

namespace vlx::svc {

constexpr DWORD ERROR_CIRCULAR_DEPENDENCY = 1059;
constexpr DWORD ERROR_SERVICE_DEPENDENCY_DELETED = 1075;

// The services to start for `name`, each after everything it depends on,
// `name` last. ERROR_CIRCULAR_DEPENDENCY for a loop, ERROR_SERVICE_DEPENDENCY_DELETED
// when a dependency is not among `all`, ERROR_SERVICE_DOES_NOT_EXIST when name is not.
DWORD StartOrder(const std::wstring& name, const std::vector<ServiceConfig>& all, std::vector<std::wstring>* order);

// Every service that depends on `name`, directly or through others, in the
// order they are to stop (a dependent before what it depends on).
std::vector<std::wstring> DependentsInStopOrder(const std::wstring& name, const std::vector<ServiceConfig>& all);

// Every service, each stopped before the services it depends on (a loop is
// broken where it is found).
std::vector<std::wstring> ShutdownOrder(const std::vector<ServiceConfig>& all);

}  // namespace vlx::svc
