// Score code of the chosen regression model: one data-step fragment per CODE statement that
// recomputes, for one observation, the linear predictors, the prediction or posteriors, the
// predicted level, the error function, residuals and decisions as the procedure's scoring does.
#pragma once

struct QjrContext;
struct CodeWriter;
struct VekStmtRecord;

// Checks a CODE statement when the statements are read: 0, or the status of a statement that
// cannot be run (its message printed).
int p_code(QjrContext *ctx, VekStmtRecord *node);
// The code of the current fit for one CODE statement: 0, or the worst status (the destination
// keeps nothing of a code that stopped).
int qjrcode(QjrContext *ctx, CodeWriter *writer);
// Every CODE statement of the step with the group's fitted model: the worst status.
int qjr_code_all(QjrContext *ctx);
