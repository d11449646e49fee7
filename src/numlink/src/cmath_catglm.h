// The generalized linear models' shared convention (CAT_GLM and
// SURVIVAL_GLM lay out positions 2 to 30 alike) and CAT_GLM's library
// entries, float and double, called through the call vector (tests put a
// capturing entry in their place).
#pragma once

#include <cstdint>

#include "cmast_sup.h"

extern cmast_vfcn numlink_catglm_fcn[2];

// Sizes of the outputs the data decide, from a shape helper; 0 when the
// entry will refuse the call before writing any output.
struct NumlinkGlmShape {
    int64_t coef, values, regressors;
};
extern NumlinkGlmShape numlink_glm_shape;
int64_t numlink_glm_n_coef(const Args &a);
int64_t numlink_glm_n_values(const Args &a);
int64_t numlink_glm_n_regressors(const Args &a);
int64_t numlink_glm_n_stat(const Args &a);
int64_t numlink_glm_n_cov(const Args &a);

// The effect variables (position 9) position 29 counts, in 64 bits.
int64_t numlink_glm_effect_vars(const Args &a);
// Refuses position 9 when an index lies outside the variables (20, 22),
// and position 43 / 31 (`result`) when it cannot hold the count; runs the
// shape helper (`survival`: the scale counted for models but 0).
void numlink_glm_prepare(const Args &a, int result, bool survival);
// Words: n_observations, n_class, n_continuous, model, the data, 15470.
void numlink_glm_head(const Args &a, CallVector &v);
// Words of the groups from 20130 to 20400, each when its position is given.
void numlink_glm_options(const Args &a, CallVector &v);
