// What the pressures of one directional solve say about the whole model:
// the flow that enters through the inlet face and leaves through the outlet
// face, and the effective permeability along the solve's axis.
//
// The flow through a face block is its half-block transmissibility to the
// fixed-pressure face, xfactor * k, times the pressure drop from the face to
// the block centre; in the model's units (permeability x length x pressure).
// face_flows (double_system.h) computes them from the equations' own face
// terms. A converged solution takes in what it
// gives out; a solution stopped early need not.
//
// The effective permeability is the permeability of the uniform block of the
// model's size that carries the same flow under the same pressure drop:
//   k_eff = Q * L / (dP * A),  L = nx * dx,  A = ny * dy * nz * dz,
// with Q the mean of the inflow and the outflow and dP = inlet - outlet. A
// uniform model gives its permeability back; layers across the flow give
// their harmonic mean, layers along it their arithmetic mean.
#pragma once

#include <span>

#include "solver_settings.h"

namespace varek::check {

struct FaceFlows {
  double inflow = 0.0;   // through the inlet face, into the model
  double outflow = 0.0;  // through the outlet face, out of it
};

// k_eff from the face flows, in the units of the permeability.
double effective_permeability(const flow::OrientedGrid& grid,
                              const flow::SolverSettings& settings, const FaceFlows& flows);

}  // namespace varek::check
