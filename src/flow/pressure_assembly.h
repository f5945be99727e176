// Assembly of the seven-point pressure equations of one directional solve.
//
// The two x faces of the grid are held at fixed pressures (inlet on the outer
// face of ix = 1, outlet on that of ix = nx); no fluid crosses the other four.
// The link between two neighbours is the harmonic combination of their
// half-block transmissibilities; the first and last block of every row also
// couple to their fixed-pressure face through half a block.
//
// The equations are worked out a row at a time (PressureRows): a row's
// coefficients depend only on the permeabilities of its own blocks and of
// the four rows beside it, so the fast solver takes them straight into its
// own records and no system of the whole grid is held for it;
// assemble_pressure_system stores the same rows, bit for bit, in a
// PressureSystem for the straightforward kernel.
#pragma once

#include <cstddef>
#include <vector>

#include "pressure_system.h"
#include "solver_settings.h"
#include "worker_pool.h"

namespace varek::flow {

// A permeability field read in the order of an oriented grid: block
// (ix, iy, iz) of the oriented grid (from 0) is values[ix * step_x + iy *
// step_y + iz * step_z].
struct OrientedField {
  const float* values = nullptr;
  std::size_t step_x = 1, step_y = 0, step_z = 0;
};

// Where one row's equations go: nx values each, those of the row's blocks in
// order, as PressureSystem holds them.
struct EquationRow {
  float *diag, *xplus, *xminus, *yplus, *yminus, *zplus, *zminus, *rhs, *p;
};

// The equations of one solve, a row at a time. A view: the permeabilities it
// reads must outlive it.
class PressureRows {
 public:
  // From kx, ky, kz in the grid's own order (flat index - 1), the face
  // permeabilities of the blocks along each axis, each at least 0.001.
  PressureRows(const OrientedGrid& grid, const float* kx, const float* ky, const float* kz,
               const SolverSettings& settings);
  // From one permeability for the faces along all three axes, read through
  // `field`; a value below `floor`, or one that is not a number, is taken
  // as floor.
  PressureRows(const OrientedGrid& grid, OrientedField field, float floor,
               const SolverSettings& settings);

  const OrientedGrid& grid() const { return grid_; }
  // Rows, numbered iz * ny + iy.
  std::size_t rows() const;

  // What row() works in: the permeabilities of a row and its neighbours,
  // gathered when they are read through a field. One per thread.
  class Scratch {
    friend class PressureRows;
    std::vector<float> k;
  };

  // Writes the equations of row r (r < rows()) to `out` with exactly the
  // formulas and roundings of assemble_pressure_system. Precondition:
  // grid.nx >= 2, ny >= 1, nz >= 1.
  void row(std::size_t r, const EquationRow& out, Scratch& scratch) const;

 private:
  OrientedGrid grid_;
  SolverSettings settings_;
  float xfactor_, yfactor_, zfactor_;
  float guess_;
  const float *kx_ = nullptr, *ky_ = nullptr, *kz_ = nullptr;  // in the grid's order
  OrientedField field_;  // when kx_ is nullptr
  float floor_ = 0.0f;
};

// Fills entries [0, ncells) of every array of `system` with `rows`' equations
// (the initial guess p = (inlet + outlet) / 2). The work is shared among the
// pool's threads when one is given; the result does not depend on how many.
// Precondition: grid.nx >= 2, ny >= 1, nz >= 1, system holds ncells blocks.
void assemble_pressure_system(const PressureRows& rows, PressureSystem& system,
                              core::WorkerPool* pool = nullptr);

// The same from kx, ky, kz in the grid's own order, as PressureRows takes
// them.
void assemble_pressure_system(const OrientedGrid& grid, const float* kx,
                              const float* ky, const float* kz,
                              const SolverSettings& settings,
                              PressureSystem& system, core::WorkerPool* pool = nullptr);

}  // namespace varek::flow
