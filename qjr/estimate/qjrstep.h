// One record per selection step of a BY group, chained in step order from the starting model
// (step 0).  The selection steps append them; the printing of each step's model fills the
// parameter count and the criteria; the model choice reads them back.
#pragma once
#include <cstdint>

// Criteria of a step, written after its model was fitted and printed.
struct QjrStepCriteria {
  int64_t stepFilePosition;  // where the step's saved model starts on the step file; -1 none
  double validation;         // validation criterion of CHOOSE=
  double crossValidation;    // cross-validation criterion of CHOOSE=
  double aic;                // 2 objective + 2 parameters
  double sbc;                // 2 objective + parameters log n
  double trainingFit[2];     // two training-fit values of the model choice
};

struct QjrStepModel {
  QjrStepModel *next;       // the next step; null for the newest
  int32_t step;             // 0 for the starting model
  int32_t parameters;       // parameters of the step's model
  int32_t effectsInModel;   // effects in the model after the step
  int32_t effect;           // effect entered or removed (after the intercept); +10000 for a group
  int32_t df;               // degrees of freedom of the step's test
  const char *entered;      // name of the effect entered; null when none
  const char *removed;      // name of the effect removed; null when none
  double entryStatistic;    // score chi-square or F; missing for a likelihood removal; F of a
                            // least-squares removal
  double removalStatistic;  // Wald chi-square or F; missing for an entry
  double p;                 // p-value of the step's test
  QjrStepCriteria criteria;
  uint8_t *inModel;         // stepwise runs: bit (7 - j mod 8) of byte j / 8 for effect j in
  uint8_t group;            // 1 when the step moved a group of effects (RULE=MULTIPLE)
  char *status;             // statuses of the effects of the step's model ('0' forced, '1' in,
                            // '2' out), kept when its criteria are written; null before
};
