#include "check_report.h"

#include "converged_flows.h"

#include <cmath>
#include <cstdio>

#include "convergence_estimate.h"
#include "free_format.h"

namespace varek::check {

namespace {

std::string format(const char* pattern, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, v);
  return buffer;
}

// A percentage with three significant digits, "0 %" for none.
std::string percent(double fraction) {
  if (fraction == 0.0) return "0 %";
  return format("%.3g", fraction * 100.0) + " %";
}

// How far apart two values are, in percent of the second.
std::string apart(double a, double b) {
  if (a == b) return "equal";
  if (b == 0.0) return "apart";
  return percent(std::fabs(a - b) / std::fabs(b)) + " apart";
}

std::string flows_text(const FaceFlows& f) {
  return format("%.6g", f.inflow) + " in, " + format("%.6g", f.outflow) + " out (" +
         apart(f.outflow, f.inflow) + ")";
}

std::string block_text(const core::Grid& g, std::size_t i) {
  const std::size_t nx = core::extent(g.nx), ny = core::extent(g.ny);
  char text[80];
  std::snprintf(text, sizeof text, "(%zu, %zu, %zu)", i % nx + 1, i / nx % ny + 1,
                i / (nx * ny) + 1);
  return text;
}

// The estimate the program makes without a converged solve, for comparison.
std::string convergence_line(const AxisCheck& a, std::span<const float> flows, float threshold) {
  std::size_t non_finite = 0;
  for (const float f : flows) non_finite += std::isfinite(f) ? 0 : 1;
  if (non_finite != 0) {
    // No distance from converged to estimate: the program ends such a run
    // as a failure.
    return "the line solver's flows are not finite in " + std::to_string(non_finite) + " of " +
           std::to_string(flows.size()) + " blocks (the program writes them and ends with status "
           "3)";
  }
  const double u = a.line_estimate.flow_uncertainty;
  return "the program's own estimate: " +
         convergence::estimate_text(u, convergence::indicators_at_risk(flows, threshold, u),
                                    flows.size());
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Differences between two effective permeabilities below this share are not
// worth a line: they are within what a threshold can tell.
constexpr double material_difference = 1e-3;

// The lines on the program's own 32-bit equations solved to convergence,
// where they are materially off the double-precision reference; none where
// they agree with it.
std::vector<std::string> single_lines(const AxisCheck& a) {
  if (!a.single_solved) return {};
  if (!a.single_converged) {
    return {"  the program's 32-bit equations have no converged solution here" +
            (a.single_problem ? " (" + *a.single_problem + ")" : std::string()) +
            ": the model's contrast or its blocks' shape is beyond what 32-bit equations "
            "hold, and the line solver cannot reach the reference whatever its sweeps"};
  }
  const double ref = a.converged_effective_permeability;
  const double diff = std::fabs(a.single_effective_permeability - ref);
  if (!(diff > material_difference * std::fabs(ref))) return {};
  return {"  the program's 32-bit equations, solved to convergence: effective permeability " +
          format("%.6g", a.single_effective_permeability) + " against " + format("%.6g", ref) +
          " (" + apart(a.single_effective_permeability, ref) + "), mass balance " +
          flows_text(a.single_flows) +
          ": the model's contrast or its blocks' shape is beyond what 32-bit equations hold, so "
          "even a converged line solver would not give the reference"};
}

}  // namespace

std::string untrusted_reason(bool converged, const FaceFlows& flows) {
  if (trusted_reference(converged, flows)) return "";
  if (!converged) return "its solve fell short of a relative residual of 1e-10";
  return "its inflow and outflow are " + apart(flows.outflow, flows.inflow) +
         ", more than the " + format("%g", largest_trusted_imbalance * 100.0) +
         " % a converged solution may leak";
}

std::string shown_value(float v) {
  const std::string s = textio::free_real(v);
  const std::size_t first = s.find_first_not_of(' ');
  const std::size_t last = s.find_last_not_of(' ');
  return first == std::string::npos ? s : s.substr(first, last - first + 1);
}

std::vector<std::string> converged_report_lines(const std::string& parameter_file,
                                                const core::Grid& g, const ConvergedFlows& flows) {
  std::vector<std::string> out;
  out.push_back("varek-check: " + parameter_file + ", " + std::to_string(g.nx) + " x " +
                std::to_string(g.ny) + " x " + std::to_string(g.nz) +
                " blocks, converged solve only");
  if (!flows.solve) {
    out.push_back("no axis has more than one block: nothing is solved");
    return out;
  }
  const ConvergedAxis& a = *flows.solve;
  out.push_back("solve along " + std::string(1, a.axis) + " (its pressures give the block flows): " +
                count_of(static_cast<std::size_t>(a.iterations), "iteration", "iterations") +
                ", relative residual " + format("%.2e", a.residual) +
                (a.converged ? "" : " (short of 1e-10)"));
  out.push_back("  mass balance " + flows_text(a.flows));
  out.push_back("  effective permeability " + format("%.6g", a.effective_permeability));
  const std::string reason = untrusted_reason(a.converged, a.flows);
  if (!reason.empty()) {
    out.push_back("verdict: the converged solution cannot be trusted: " + reason);
  }
  return out;
}

std::vector<std::string> report_lines(const ReportInputs& in, const ModelCheck& check) {
  std::vector<std::string> out;
  const core::Grid& g = in.grid;
  out.push_back("varek-check: " + in.parameter_file + ", " + std::to_string(g.nx) + " x " +
                std::to_string(g.ny) + " x " + std::to_string(g.nz) + " blocks, threshold " +
                shown_value(in.threshold));
  out.push_back(in.given_ti ? "  (line solver: the flows of " + *in.given_ti +
                                  "; the converged solve's figures follow \"against\")"
                            : "  (line solver as the program runs it; the converged "
                              "solve's figures follow \"against\")");
  if (check.axes.empty()) out.push_back("no axis has more than one block: nothing is solved");
  const double drop = static_cast<double>(in.inlet_pressure) - in.outlet_pressure;
  for (std::size_t n = 0; n < check.axes.size(); ++n) {
    const AxisCheck& a = check.axes[n];
    const std::string axis(1, a.axis);
    const std::string converged =
        "converged solve " + count_of(static_cast<std::size_t>(a.converged_iterations),
                                      "iteration", "iterations") +
        (a.converged ? "" : " (short of a relative residual of 1e-10)");
    if (a.line_solved) {
      out.push_back("solve along " + axis + (n == check.kept ? " (its pressures give the block flows)" : "") +
                    ": line solver " +
                    count_of(static_cast<std::size_t>(a.line.sweeps), "sweep", "sweeps") +
                    (a.line.converged ? " (last change " : " (stopped at the limit; last change ") +
                    format("%.3g", a.line.dmax) + "), " + converged);
      out.push_back("  pressure residual (relative) " + format("%.2e", a.line_residual) +
                    " against " + format("%.2e", a.converged_residual) +
                    "; largest pressure difference " +
                    format("%.3g", a.largest_pressure_difference) + " of the " +
                    format("%g", drop) + " between the faces");
      out.push_back("  mass balance " + flows_text(a.line_flows) + " against " +
                    flows_text(a.converged_flows));
      out.push_back("  effective permeability " + format("%.6g", a.line_effective_permeability) +
                    " against " + format("%.6g", a.converged_effective_permeability) + " (" +
                    apart(a.line_effective_permeability, a.converged_effective_permeability) +
                    ")");
      if (n == check.kept) out.push_back("  " + convergence_line(a, check.line_flows, in.threshold));
    } else {
      out.push_back("solve along " + axis + (n == check.kept ? " (its pressures give the block flows)" : "") + ": " +
                    converged + ", pressure residual (relative) " +
                    format("%.2e", a.converged_residual));
      out.push_back("  mass balance " + flows_text(a.converged_flows) +
                    "; effective permeability " +
                    format("%.6g", a.converged_effective_permeability));
    }
    for (const std::string& line : single_lines(a)) out.push_back(line);
    const std::string reason = untrusted_reason(a.converged, a.converged_flows);
    if (!reason.empty()) out.push_back("  the converged solution is not a reference here: " + reason);
  }

  const FlowComparison& c = check.comparison;
  if (c.compared > 0) {
    out.push_back("block flows: largest relative difference " + percent(c.largest_relative) +
                  " (block " + block_text(g, c.largest_at) + "), median " +
                  percent(c.median_relative) +
                  (c.compared < c.blocks ? " (of the " + std::to_string(c.compared) +
                                               " blocks with a converged flow)"
                                         : ""));
  }
  const double share =
      c.blocks == 0 ? 0.0 : static_cast<double>(c.indicators_differ) / static_cast<double>(c.blocks);
  out.push_back("indicators at " + shown_value(in.threshold) + ": " +
                std::to_string(c.indicators_differ) + " of " + std::to_string(c.blocks) +
                " blocks differ (" + percent(share) + "), " + std::to_string(c.differ_on_spanning) +
                " of them on a cluster joining inlet and outlet; vein blocks " +
                std::to_string(c.vein_line) + " against " + std::to_string(c.vein_converged));
  const ThresholdAgreement& t = c.agreement;
  auto low = [&] { return std::isinf(t.low) ? std::string("any") : shown_value(t.low); };
  if (t.agree_at_threshold) {
    if (std::isinf(t.low) && std::isinf(t.high)) {
      out.push_back("the two training images agree at every threshold");
    } else if (std::isinf(t.high)) {
      out.push_back("the two training images agree for thresholds from " + low() + " up");
    } else {
      out.push_back("the two training images agree for thresholds from " + low() +
                    " up to (not including) " + shown_value(t.high));
    }
  } else {
    out.push_back("no threshold from " + low() + " up to (not including) " +
                  shown_value(t.high) + " gives the two training images alike");
  }
  std::string untrusted;
  for (const AxisCheck& a : check.axes) {
    const std::string reason = untrusted_reason(a.converged, a.converged_flows);
    if (!reason.empty() && untrusted.empty()) untrusted = std::string(1, a.axis) + ": " + reason;
  }
  if (!untrusted.empty()) {
    out.push_back("verdict: the converged reference cannot be trusted (along " + untrusted +
                  "), so the training image cannot be judged against it");
  } else if (c.indicators_differ == 0) {
    out.push_back("verdict: at this threshold the training image is the converged one, "
                  "block for block");
  } else {
    out.push_back("verdict: " + count_of(c.indicators_differ, "block takes its indicator",
                                         "blocks take their indicators") +
                  " from where the line solver stopped, not from the rock" +
                  (c.differ_on_spanning > 0 ? ", some on the flow path across the model" : ""));
  }
  return out;
}

}  // namespace varek::check
