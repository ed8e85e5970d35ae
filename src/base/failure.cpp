#include "base/failure.h"

namespace fp {

// Raised without a site: the innermost step it leaves (at_site) stamps it.
void raise_failure(FailureKind kind, int host_error) { throw Failure(kind, Site::none, host_error); }

void raise_failure_on(FailureKind kind, const std::string& path, int host_error) {
    throw Failure(kind, Site::none, host_error, path);
}

void raise_failure_at(FailureKind kind, Site site, int host_error) { throw Failure(kind, site, host_error); }

}  // namespace fp
