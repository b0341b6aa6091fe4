// Least squares of the daemon tests' own position solutions: the 4 x 4 normal equations of a
// position and clock fix, accumulated row by row and solved by Gauss-Jordan elimination.
#ifndef TPSHELL_NORMAL_EQUATIONS_H
#define TPSHELL_NORMAL_EQUATIONS_H

namespace tpshell {

struct NormalEquations4 {
    double h[4][4] = {};
    double z[4] = {};

    // One observation: its row of partial derivatives and its residual.
    void Add(const double row[4], double residual)
    {
        for (int i = 0; i < 4; ++i) {
            z[i] += row[i] * residual;
            for (int j = 0; j < 4; ++j)
                h[i][j] += row[i] * row[j];
        }
    }
    // The solution, left in z (h is used up).
    void Solve()
    {
        for (int c = 0; c < 4; ++c) {
            const double pivot = h[c][c];
            for (int j = 0; j < 4; ++j)
                h[c][j] /= pivot;
            z[c] /= pivot;
            for (int r = 0; r < 4; ++r)
                if (r != c) {
                    const double f = h[r][c];
                    for (int j = 0; j < 4; ++j)
                        h[r][j] -= f * h[c][j];
                    z[r] -= f * z[c];
                }
        }
    }
};

} // namespace tpshell

#endif
