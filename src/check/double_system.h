// The pressure equations of one directional solve in double precision: the
// reference the converged solve works on.
//
// The program stores its equations in 32 bits: a centre coefficient is the
// sum of its links rounded once, so every block leaks or gains a few parts
// in 10^8 of what passes through it, and at high contrast that leak is a
// large share of the through-flow (the 32-bit matrix of a model with values
// from 1e-8 to 1e10 is not even positive definite). Here every link, centre
// coefficient and right-hand side is computed and kept in double from the
// same 32-bit solve permeabilities, so the reference depends on the model
// only.
//
// The matrix is symmetric, so each link is stored once, on the side of the
// lower block: block i's equation (flat index - 1, see OrientedGrid) reads
//   diag[i] p[i] + xplus[i] p[i+1] + xplus[i-1] p[i-1] + yplus[i] p[i+nx]
//   + yplus[i-nx] p[i-nx] + zplus[i] p[i+nxy] + zplus[i-nxy] p[i-nxy] = rhs[i]
// with 0 towards a neighbour beyond a grid face. The two x faces of the grid
// are held at fixed pressures; the half-block transmissibility of each row's
// first and last block to its face is kept (inlet, outlet, one a row, row
// iz * ny + iy) for the face flows, and already sits in diag and rhs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "face_flows.h"
#include "pressure_system.h"
#include "solver_settings.h"
#include "worker_pool.h"

namespace varek::check {

struct DoubleSystem {
  flow::OrientedGrid grid;
  std::vector<double> diag, xplus, yplus, zplus, rhs;
  std::vector<double> inlet, outlet;  // face transmissibilities, one a row
  double inlet_pressure = 0.0, outlet_pressure = 0.0;

  std::size_t cells() const { return diag.size(); }
};

// The equations from k, the solve permeability of every block in the
// grid's own order (flat index - 1; at least 0.001, as the flow stage takes
// it), for the faces along all three axes:
//   factors   xf = (dy/dx)(2 dz), yf = (dx/dy)(2 dz), zf = (dy/dz)(2 dx)
//   link      t  = -f k1 k2 / (k1 + k2)
//   face      t_in = xf k[first], t_out = xf k[last] of each row
//   diag      face terms minus the block's links; rhs = t_in * inlet
//             at the first block, t_out * outlet at the last
// all in double, nothing rounded to 32 bits. Rows are shared among the
// pool's threads when one is given; the result does not depend on how
// many. Memory that cannot be had is the fatal condition "insufficient
// virtual memory". Precondition: grid.nx >= 2, ny, nz >= 1, k holds the
// grid's blocks.
DoubleSystem assemble_double_system(const flow::OrientedGrid& grid, std::span<const float> k,
                                    const flow::SolverSettings& settings,
                                    core::WorkerPool* pool = nullptr);

// The program's own 32-bit equations of the same solve (as
// flow::assemble_pressure_system stores them from k) widened into a
// DoubleSystem, every value exactly as stored; the face terms are the
// assembly's 32-bit ones. Precondition: `system` holds the grid's blocks,
// assembled from k.
DoubleSystem widen(const flow::OrientedGrid& grid, const flow::PressureSystem& system,
                   std::span<const float> k, const flow::SolverSettings& settings);

// The first way the equations fail to form a symmetric positive definite
// matrix by the test that suffices here (positive diagonal, no positive
// link, each diagonal at least the sum of its links' magnitudes up to a
// relative `slack`), or nothing. The widened 32-bit equations need a slack
// of about 1e-6 (their rounded centre coefficients).
std::optional<std::string> definiteness_problem(const DoubleSystem& system, double slack = 1e-12);

// The relative residual ||rhs - A p|| / ||rhs|| (two-norms) of pressures p,
// summed in extended precision so that the measure adds little rounding of
// its own; 0 when rhs is 0 and p solves it exactly. Precondition: p holds
// the system's blocks.
double relative_residual(const DoubleSystem& system, std::span<const double> p);

// The componentwise backward error of pressures p: the largest, over the
// equations, of |rhs - A p| over |rhs| + the sum of the magnitudes of the
// equation's terms. Where the rows hold terms far larger than their
// right-hand side (blocks much longer than wide, links of 1e10 beside the
// faces' 1e-3), double precision cannot bring the relative residual to
// 1e-10, but it can solve every equation to within a few roundings of its
// own terms: this measures that. Precondition: p holds the system's blocks.
double backward_error(const DoubleSystem& system, std::span<const double> p);

// The flows through the inlet and the outlet face of pressures p, from the
// system's face transmissibilities (see face_flows.h). On a solution of the
// equations the two are equal up to its residual.
FaceFlows face_flows(const DoubleSystem& system, std::span<const double> p);

}  // namespace varek::check
