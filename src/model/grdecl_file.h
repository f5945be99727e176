// GRDECL decks as models: keywords, each followed by its record of values
// and a closing slash.
//
// The counts come from SPECGRID or DIMENS where the deck has one (they must
// agree with the grid the caller knows); a file of arrays alone takes the
// caller's counts. Every cell array is a variable, in file order, and must
// hold nx*ny*nz values: the arrays named in grdecl_file.cc's table
// (PERMX, PERMY, PERMZ, PORO, NTG, ...), and any other keyword whose record
// is exactly nx*ny*nz numbers. Values are free text: r*v is r copies of v,
// "--" begins a comment, text after a slash is a comment; numbers convert
// as the data file's reader converts them. A default (r* alone) has no
// value in a cell array and is refused.
//
// INCLUDE names a file, in quotes or not, relative to the folder of the
// file that names it (absolute names are taken as they stand); a file that
// includes itself, directly or not, is refused. ACTNUM marks blocks
// inactive: their values are 0.0 in every variable (the solves raise the
// permeability to their floor). Geometry (COORD, ZCORN, DX, DY, DZ, TOPS,
// ...) is not read, with one warning: the grid is the parameter file's,
// regular. Keywords that edit arrays (EQUALS, COPY, ADD, MULTIPLY) are not
// applied, with one warning; BOX is refused. Every other keyword is skipped
// with its record. END ends the deck.
#pragma once

#include <string_view>

#include "model_sink.h"

namespace varek::model {

ModelRead read_grdecl(std::string_view name, const ModelGrid& grid, VariableSink& sink);

}  // namespace varek::model
