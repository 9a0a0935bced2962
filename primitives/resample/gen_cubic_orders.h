// Evaluation orders of the general engine's cubic (gen_cubic_simd.inl). Each
// class of samples is evaluated in its own single-precision order, and the
// order is part of the result. The processor paths share every order but
// that of the last samples of a column run, which each path's translation
// unit names before it includes the family.
#pragma once

namespace prim::resample {

enum class CubicOrder {
    RowVector,      // row kernels' groups of four, three- and four-sample rows
    RowVectorFloat, // groups of four of the one-sample float row kernel
    ColumnVector,   // column kernels' groups of four
    Scalar,         // the last count mod 4 positions of one-sample rows
    ScalarFromD,    // as Scalar, the third difference begun from d
    ColumnAC4Float, // every sample of the float three-of-four column kernel
};

} // namespace prim::resample
