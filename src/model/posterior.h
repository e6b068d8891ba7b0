#pragma once

// The posteriors of one group's histories (class, entry, exit) and its
// entry x exit table, from the library's posterior kernel.

#include "model/model.h"
#include "model/workspace.h"

namespace cohmix::model {

// The posterior kernel's results for group g at the arrays of ws, rows in
// the order of the whole group's call. A group in shares is evaluated share
// by share (on the model's pool with rowThreads): each share's rows as its
// own call gives them, the unseen animal's posteriors from a call on no
// rows, and the entry x exit table as (sum_c R_c table_c + (N - R) table_0) / N.
// Returns the library's status; may throw std::bad_alloc.
int posterior(const Model& m, int g, Workspace& ws, const cohmix::PosteriorOut& out, bool rowThreads);

}  // namespace cohmix::model
