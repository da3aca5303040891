// The run's one record. It lives in the model library so that the model links on its own; the driver
// fills it, everything else reads it.
#include <driver/model_parameters.h>

ModelParameters modelParams;
