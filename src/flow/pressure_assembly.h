// Assembly of the seven-point pressure equations of one directional solve.
//
// The two x faces of the grid are held at fixed pressures (inlet on the outer
// face of ix = 1, outlet on that of ix = nx); no fluid crosses the other four.
// The link between two neighbours is the harmonic combination of their
// half-block transmissibilities; the first and last block of every row also
// couple to their fixed-pressure face through half a block.
#pragma once

#include "pressure_system.h"
#include "solver_settings.h"
#include "worker_pool.h"

namespace varek::flow {

// Fills entries [0, ncells) of every array of `system` and sets the initial
// guess p = (inlet + outlet) / 2. kx, ky, kz hold the face permeabilities of
// the grid's blocks (flat index - 1), each at least 0.001.
// The work is shared among the pool's threads when one is given; the result
// does not depend on how many.
// Precondition: grid.nx >= 2, ny >= 1, nz >= 1, system holds ncells blocks.
void assemble_pressure_system(const OrientedGrid& grid, const float* kx,
                              const float* ky, const float* kz,
                              const SolverSettings& settings,
                              PressureSystem& system, core::WorkerPool* pool = nullptr);

}  // namespace varek::flow
