// The storage from which a three-stage set of the plain band kind has its first solve made inside its
// decompositions (stage.h, eliminatesInsideDecomposition).
#pragma once

namespace taviro::stage::internal {

// The bytes of a set's factors (the real matrix and both parts of the complex one, 3 ldE n doubles)
// from which the first solve is made inside the decompositions; returns the former value. The default
// suits the band mode's systems; a test that wants the path on small systems sets 0.
long long setSmallestEliminatingStorage(long long bytes);

}  // namespace taviro::stage::internal
