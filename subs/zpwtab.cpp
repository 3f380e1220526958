// The vocabulary and the element table of the PMML writer (see zpw.h).  Generated once from the
// element list and kept by hand since.
#include "subs/zpwtab.h"

// The position of a string is its id, and the enumeration lists, the element table and callers all
// use these numbers. Inserting or removing a string in the middle shifts each later id and
// silently renames elements and attributes, so a new word belongs at the end. Equal texts are
// separate entries on purpose: "name" is 67 for Extension, 78 for DataField and 106 for
// DerivedField. A text therefore does not identify an id, and a search by text would stop at the
// first match. Id 0 is "Undefined", and the last entry, "confidence", is 397.
const char *const PW_dispStrs[PW_VOCABULARY_SIZE] = {
    "Undefined",
    "associationRules",
    "sequences",
    "classification",
    "regression",
    "clustering",
    "categorical",
    "ordinal",
    "continuous",
    "string",
    "integer",
    "float",
    "double",
    "LocalTransformations",
    "date",
    "time",
    "dateTime",
    "dateDaysSince[1960]",
    "timeSeconds",
    "dateTimeSecondsSince[1960]",
    "active",
    "predicted",
    "supplementary",
    "group",
    "asIs",
    "asMissingValues",
    "asExtremeValues",
    "asIs",
    "asMean",
    "asMode",
    "asMedian",
    "asValue",
    "threshold",
    "logistic",
    "tanh",
    "identity",
    "exponential",
    "reciprocal",
    "square",
    "Gauss",
    "sine",
    "Elliott",
    "arctan",
    "radialBasis",
    "absDiff",
    "gaussSim",
    "delta",
    "equal",
    "table",
    "predictedValue",
    "predictedDisplayValue",
    "probability",
    "normalizedTarget",
    "standardError",
    "residual",
    "warning",
    "PMML",
    "version",
    "Message",
    "status",
    "comment",
    "warning",
    "error",
    "text",
    "MiningBuildTask",
    "Extension",
    "extender",
    "name",
    "value",
    "Array",
    "n",
    "type",
    "int",
    "real",
    "string",
    "DataDictionary",
    "numberOfFields",
    "DataField",
    "name",
    "displayName",
    "optype",
    "dataType",
    "taxonomy",
    "x-VEKformat",
    "x-VEKinformat",
    "x-VEKuserformat",
    "isCyclic",
    "0",
    "1",
    "Value",
    "value",
    "displayValue",
    "property",
    "valid",
    "invalid",
    "missing",
    "Interval",
    "closure",
    "openClosed",
    "openOpen",
    "closedOpen",
    "closedClosed",
    "leftMargin",
    "rightMargin",
    "TransformationDictionary",
    "DerivedField",
    "name",
    "displayName",
    "optype",
    "Constant",
    "FieldRef",
    "field",
    "NormContinuous",
    "field",
    "LinearNorm",
    "orig",
    "norm",
    "NormDiscrete",
    "field",
    "method",
    "indicator",
    "thermometer",
    "value",
    "Discretize",
    "field",
    "defaultValue",
    "mapMissingTo",
    "DiscretizeBin",
    "binValue",
    "MapValues",
    "outputColumn",
    "defaultValue",
    "mapMissingTo",
    "FieldColumnPair",
    "field",
    "column",
    "InlineTable",
    "row",
    "From",
    "To",
    "Aggregate",
    "field",
    "function",
    "count",
    "sum",
    "average",
    "min",
    "max",
    "multiset",
    "groupField",
    "sqlWhere",
    "MiningSchema",
    "MiningField",
    "name",
    "usageType",
    "optype",
    "outliers",
    "lowValue",
    "highValue",
    "missingValueReplacement",
    "missingValueTreatment",
    "NeuralNetwork",
    "modelName",
    "functionName",
    "algorithmName",
    "activationFunction",
    "threshold",
    "numberOfLayers",
    "NeuralInputs",
    "numberOfInputs",
    "NeuralLayer",
    "numberOfNeurons",
    "activationFunction",
    "normalizationMethod",
    "none",
    "simplemax",
    "softmax",
    "NeuralOutputs",
    "numberOfOutputs",
    "NeuralInput",
    "id",
    "Neuron",
    "id",
    "bias",
    "activationFunction",
    "threshold",
    "width",
    "altitude",
    "Con",
    "from",
    "weight",
    "NeuralOutput",
    "outputNeuron",
    "ClusteringModel",
    "modelName",
    "functionName",
    "algorithmName",
    "modelClass",
    "centerBased",
    "distributionBased",
    "numberOfClusters",
    "CenterFields",
    "MissingValueWeights",
    "Cluster",
    "name",
    "size",
    "KohonenMap",
    "coord1",
    "coord2",
    "coord3",
    "Covariances",
    "ClusteringField",
    "field",
    "fieldWeight",
    "similarityScale",
    "compareFunction",
    "Comparisons",
    "Matrix",
    "kind",
    "diagonal",
    "symmetric",
    "any",
    "nbRows",
    "nbCols",
    "diagDefault",
    "offDiagDefault",
    "MatCell",
    "row",
    "col",
    "ComparisonMeasure",
    "kind",
    "distance",
    "similarity",
    "compareFunction",
    "minimum",
    "maximum",
    "euclidean",
    "squaredEuclidean",
    "cityBlock",
    "chebychev",
    "minkowski",
    "p_parameter",
    "simpleMatching",
    "jaccard",
    "tanimoto",
    "binarySimilarity",
    "c00_parameter",
    "c01_parameter",
    "c10_parameter",
    "c11_parameter",
    "d00_parameter",
    "d01_parameter",
    "d10_parameter",
    "d11_parameter",
    "AssociationModel",
    "modelName",
    "functionName",
    "algorithmName",
    "numberOfTransactions",
    "maxNumberOfItemsPerTA",
    "avgNumberOfItemsPerTA",
    "minimumSupport",
    "minimumConfidence",
    "lengthLimit",
    "numberOfItems",
    "numberOfItemsets",
    "numberOfRules",
    "Item",
    "id",
    "value",
    "mappedValue",
    "weight",
    "Itemset",
    "id",
    "support",
    "numberOfItems",
    "ItemRef",
    "itemRef",
    "AssociationRule",
    "support",
    "confidence",
    "lift",
    "antecedent",
    "consequent",
    "TreeModel",
    "modelName",
    "functionName",
    "algorithmName",
    "splitCharacteristic",
    "binarySplit",
    "multiSplit",
    "Node",
    "id",
    "score",
    "recordCount",
    "SimplePredicate",
    "field",
    "operator",
    "equal",
    "notEqual",
    "lessThan",
    "lessOrEqual",
    "greaterThan",
    "greaterOrEqual",
    "isMissing",
    "isNotMissing",
    "value",
    "CompoundPredicate",
    "booleanOperator",
    "or",
    "and",
    "xor",
    "surrogate",
    "x-MissingSurrogate",
    "SimpleSetPredicate",
    "field",
    "booleanOperator",
    "isIn",
    "isNotIn",
    "True",
    "False",
    "ScoreDistribution",
    "value",
    "recordCount",
    "RegressionModel",
    "modelName",
    "functionName",
    "algorithmName",
    "modelType",
    "linearRegression",
    "stepwisePolynomialRegression",
    "logisticRegression",
    "targetFieldName",
    "normalizationMethod",
    "none",
    "simplemax",
    "logit",
    "softmax",
    "probit",
    "cloglog",
    "RegressionTable",
    "intercept",
    "targetCategory",
    "NumericPredictor",
    "name",
    "exponent",
    "coefficient",
    "mean",
    "CategoricalPredictor",
    "name",
    "value",
    "coefficient",
    "PredictorTerm",
    "coefficient",
    "DefineFunction",
    "name",
    "optype",
    "dataType",
    "x-VEKuserformat",
    "ParameterField",
    "name",
    "optype",
    "Apply",
    "function",
    "Targets",
    "Target",
    "field",
    "optype",
    "TargetValue",
    "value",
    "rawDataValue",
    "priorProbability",
    "cosine",
    "defaultValue",
    "Output",
    "OutputField",
    "name",
    "displayName",
    "optype",
    "dataType",
    "targetField",
    "feature",
    "value",
    "SelectResult",
    "field",
    "feature",
    "value",
    "missingValueStrategy",
    "lastPrediction",
    "nullPrediction",
    "defaultChild",
    "weightedConfidence",
    "none",
    "noTrueChildStrategy",
    "returnNullPrediction",
    "returnLastPrediction",
    "missingValuePenalty",
    "confidence"};

namespace {
// Values of the status attribute of Message: comment, warning, error. The lists in this group hold
// vocabulary ids, not texts, and the table repeats each list's length by hand. A count larger than
// the list would let a reader run past its end, so change both together.
constexpr int32_t kEnum0[] = {60, 61, 62};
// Element types of Array: int, real, string. These are not the data types of a field, where the
// whole-number type is spelled "integer" (10) and string is 9 instead of 74.
constexpr int32_t kEnum1[] = {72, 73, 74};
// The optype values categorical, ordinal and continuous. Seven elements share this list, among
// them DataField, DerivedField and Target, so an id added here becomes acceptable in all of them.
constexpr int32_t kEnum2[] = {6, 7, 8};
// Data types of a field. The list skips 13 because that id is LocalTransformations, an element
// name lying between double (12) and date (14). A range test from 9 to 19 would wrongly accept it.
constexpr int32_t kEnum3[] = {9, 10, 11, 12, 14, 15, 16, 17, 18, 19};
// The two values of isCyclic are the texts "0" and "1", at ids 87 and 88. Passing the plain number
// 1 would select associationRules rather than "1".
constexpr int32_t kEnum4[] = {87, 88};
// The property of a Value: valid, invalid or missing.
constexpr int32_t kEnum5[] = {93, 94, 95};
// Closure of an Interval, with the left end named first. With margins 0 and 10, openClosed (98)
// leaves out 0 and takes in 10, while closedOpen (100) does the opposite.
constexpr int32_t kEnum6[] = {98, 99, 100, 101};
// The method of NormDiscrete: indicator or thermometer. The attribute's own id is 119, directly
// before its values.
constexpr int32_t kEnum7[] = {120, 121};
// Functions of Aggregate, from count to multiset. They are values of attribute 142, which is
// spelled "function" just like attribute 363 of Apply, but that one takes free text and has no
// list.
constexpr int32_t kEnum8[] = {143, 144, 145, 146, 147, 148};
// Usage types of a MiningField: active, predicted, supplementary, group.
constexpr int32_t kEnum9[] = {20, 21, 22, 23};
// Outlier treatments of a MiningField. Its asIs is 24; the missing value treatment has an asIs of
// its own at 27, so the two cannot be exchanged although both print alike.
constexpr int32_t kEnum10[] = {24, 25, 26};
// Missing value treatments of a MiningField, starting at the second asIs (27). They belong to
// attribute 160, whereas the replacement value itself goes into the text attribute 159.
constexpr int32_t kEnum11[] = {27, 28, 29, 30, 31};
// Mining functions, shared by the functionName of all five model elements. The list does not
// depend on the model: clustering (5) is as acceptable for a TreeModel as for a ClusteringModel,
// so choosing a fitting function is left to the caller.
constexpr int32_t kEnum12[] = {1, 2, 3, 4, 5};
// Activation functions, used by NeuralNetwork and again by NeuralLayer. Here 32 is the function
// called threshold; the numeric attributes with the same spelling are 166 on the network and 185
// on the layer.
constexpr int32_t kEnum13[] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};
// Normalisation methods of a NeuralLayer. RegressionModel has an attribute of the same name but a
// longer list with ids of its own: softmax is 176 here and 337 there.
constexpr int32_t kEnum14[] = {174, 175, 176};
// Model classes of a ClusteringModel: centerBased or distributionBased.
constexpr int32_t kEnum15[] = {198, 199};
// Compare functions, used both by ComparisonMeasure and by a single ClusteringField. The equal
// here is 47; the comparison operator of a SimplePredicate with the same text is 298.
constexpr int32_t kEnum16[] = {44, 45, 46, 47, 48};
// Kinds of Matrix: diagonal, symmetric, any. They belong to attribute 218, not to the kind
// attribute 230 of ComparisonMeasure.
constexpr int32_t kEnum17[] = {219, 220, 221};
// Kinds of ComparisonMeasure: distance or similarity. The measure itself, such as euclidean or
// jaccard, is not a value here but an element of its own that names 229 as parent.
constexpr int32_t kEnum18[] = {231, 232};
// Missing value strategies of a TreeModel. Their ids lie near the end of the vocabulary, away from
// the model's other words at 284 to 290, since using the numbers after 290 would have displaced
// Node (291) and everything behind it.
constexpr int32_t kEnum19[] = {388, 389, 390, 391, 392};
// What a TreeModel returns when no child of a node is true: the null prediction or the last one.
constexpr int32_t kEnum20[] = {394, 395};
// Split characteristics of a TreeModel: binarySplit or multiSplit. In the table this attribute
// (288) follows 387 and 393, so attributes are not ordered by id.
constexpr int32_t kEnum21[] = {289, 290};
// Operators of a SimplePredicate. The last two, isMissing and isNotMissing, need no operand, which
// fits the value attribute (306) being marked 0 in the table while field and operator are marked
// 1.
constexpr int32_t kEnum22[] = {298, 299, 300, 301, 302, 303, 304, 305};
// Boolean operators that join the predicates below a CompoundPredicate. That element lists itself
// (307) as a parent, so an "or" may hold an "and".
constexpr int32_t kEnum23[] = {309, 310, 311, 312};
// Set tests of a SimpleSetPredicate. Its attribute is also spelled booleanOperator, but as id 316
// and not 308, which is what keeps isIn apart from the "or" and "and" of a CompoundPredicate.
constexpr int32_t kEnum24[] = {317, 318};
// Model types of a RegressionModel: linear, stepwise polynomial and logistic.
constexpr int32_t kEnum25[] = {329, 330, 331};
// Normalisation methods of a RegressionModel. The none at 334 is the second of three in the
// vocabulary; 174 belongs to NeuralLayer and 392 to the missing value strategy of TreeModel.
constexpr int32_t kEnum26[] = {334, 335, 336, 337, 338, 339};
// Result features, shared by OutputField and SelectResult. The ids 50 and 52,
// predictedDisplayValue and normalizedTarget, are left out, so the list cannot be replaced by the
// range 49 to 55. The warning here is 55; the status of a Message is 61.
constexpr int32_t kEnum27[] = {49, 50, 51, 53, 54, 55};
}  // namespace

// A row holds the element's id, two flags, its content type, the attribute count and list, then
// the count and list of elements it may stand in. For Constant these parents are 105, 354, 362 and
// 65: DerivedField, DefineFunction, Apply and Extension. Node lists itself, which lets trees nest.
// Both counts are written by hand and must follow their lists. Rows are not sorted by id (104, 13,
// 105), so a row must be found by comparing ids, not by bisection. Attributes may borrow an id
// from another element's run, as DerivedField does with 357 for dataType.
const PwElementDesc pw_elements[] = {
    {56, 1, 0, PW_CONTENT_NONE, 1, {{57, PW_TEXT, nullptr, 0, 1}}, 1, {65}},  // PMML
    {64, 1, 0, PW_CONTENT_NONE, 0, {}, 2, {56, 65}},  // MiningBuildTask
    {65, 0, 1, PW_CONTENT_TEXT, 3, {{66, PW_TEXT, nullptr, 0, 0}, {67, PW_TEXT, nullptr, 0, 0}, {68, PW_TEXT, nullptr, 0, 0}}, 0, {}},  // Extension
    {58, 0, 0, PW_CONTENT_NONE, 2, {{59, PW_ENUM, kEnum0, 3, 1}, {63, PW_TEXT, nullptr, 0, 1}}, 1, {65}},  // Message
    {69, 0, 0, PW_CONTENT_ARRAY, 2, {{70, PW_INT, nullptr, 0, 0}, {71, PW_ENUM, kEnum1, 3, 0}}, 5, {202, 203, 217, 314, 65}},  // Array
    {75, 1, 0, PW_CONTENT_NONE, 1, {{76, PW_INT, nullptr, 0, 0}}, 2, {56, 65}},  // DataDictionary
    {77, 1, 0, PW_CONTENT_NONE, 6, {{78, PW_TEXT, nullptr, 0, 1}, {79, PW_TEXT, nullptr, 0, 0}, {80, PW_ENUM, kEnum2, 3, 1}, {81, PW_ENUM, kEnum3, 10, 1}, {82, PW_TEXT, nullptr, 0, 0}, {86, PW_ENUM, kEnum4, 2, 0}}, 2, {75, 65}},  // DataField
    {89, 1, 0, PW_CONTENT_NONE, 3, {{90, PW_TEXT, nullptr, 0, 1}, {91, PW_TEXT, nullptr, 0, 0}, {92, PW_ENUM, kEnum5, 3, 0}}, 2, {77, 65}},  // Value
    {96, 0, 0, PW_CONTENT_NONE, 3, {{97, PW_ENUM, kEnum6, 4, 1}, {102, PW_NUM, nullptr, 0, 2}, {103, PW_NUM, nullptr, 0, 2}}, 3, {77, 127, 65}},  // Interval
    {104, 1, 0, PW_CONTENT_NONE, 0, {}, 2, {56, 65}},  // TransformationDictionary
    {13, 0, 0, PW_CONTENT_NONE, 0, {}, 5, {161, 193, 254, 284, 324}},  // LocalTransformations
    {105, 1, 0, PW_CONTENT_NONE, 4, {{106, PW_TEXT, nullptr, 0, 0}, {107, PW_TEXT, nullptr, 0, 0}, {108, PW_ENUM, kEnum2, 3, 1}, {357, PW_ENUM, kEnum3, 10, 1}}, 5, {13, 104, 179, 191, 201}},  // DerivedField
    {109, 0, 0, PW_CONTENT_VALUE, 0, {}, 4, {105, 354, 362, 65}},  // Constant
    {110, 0, 0, PW_CONTENT_NONE, 1, {{111, PW_TEXT, nullptr, 0, 1}}, 5, {105, 352, 354, 362, 65}},  // FieldRef
    {112, 1, 0, PW_CONTENT_NONE, 1, {{113, PW_TEXT, nullptr, 0, 1}}, 4, {105, 354, 362, 65}},  // NormContinuous
    {114, 0, 0, PW_CONTENT_NONE, 2, {{115, PW_NUM, nullptr, 0, 1}, {116, PW_NUM, nullptr, 0, 1}}, 2, {112, 65}},  // LinearNorm
    {117, 1, 0, PW_CONTENT_NONE, 3, {{118, PW_TEXT, nullptr, 0, 1}, {119, PW_ENUM, kEnum7, 2, 0}, {122, PW_TEXT, nullptr, 0, 1}}, 4, {105, 354, 362, 65}},  // NormDiscrete
    {123, 0, 0, PW_CONTENT_NONE, 3, {{124, PW_TEXT, nullptr, 0, 1}, {125, PW_TEXT, nullptr, 0, 0}, {126, PW_TEXT, nullptr, 0, 0}}, 4, {105, 354, 362, 65}},  // Discretize
    {127, 0, 0, PW_CONTENT_NONE, 1, {{128, PW_TEXT, nullptr, 0, 1}}, 2, {123, 65}},  // DiscretizeBin
    {129, 0, 0, PW_CONTENT_NONE, 3, {{130, PW_TEXT, nullptr, 0, 1}, {131, PW_TEXT, nullptr, 0, 0}, {132, PW_TEXT, nullptr, 0, 0}}, 4, {105, 354, 362, 65}},  // MapValues
    {133, 0, 0, PW_CONTENT_NONE, 2, {{134, PW_TEXT, nullptr, 0, 1}, {135, PW_TEXT, nullptr, 0, 1}}, 2, {129, 65}},  // FieldColumnPair
    {136, 1, 0, PW_CONTENT_NONE, 0, {}, 2, {129, 65}},  // InlineTable
    {137, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {136, 65}},  // row
    {138, 0, 0, PW_CONTENT_VALUE, 0, {}, 2, {137, 65}},  // From
    {139, 0, 0, PW_CONTENT_VALUE, 0, {}, 2, {137, 65}},  // To
    {140, 0, 0, PW_CONTENT_NONE, 4, {{141, PW_TEXT, nullptr, 0, 1}, {142, PW_ENUM, kEnum8, 6, 1}, {149, PW_TEXT, nullptr, 0, 0}, {150, PW_TEXT, nullptr, 0, 0}}, 4, {105, 354, 362, 65}},  // Aggregate
    {151, 1, 0, PW_CONTENT_NONE, 0, {}, 6, {161, 193, 254, 284, 324, 65}},  // MiningSchema
    {152, 1, 0, PW_CONTENT_NONE, 8, {{153, PW_TEXT, nullptr, 0, 1}, {154, PW_ENUM, kEnum9, 4, 0}, {155, PW_ENUM, kEnum2, 3, 0}, {156, PW_ENUM, kEnum10, 3, 0}, {157, PW_NUM, nullptr, 0, 0}, {158, PW_NUM, nullptr, 0, 0}, {159, PW_TEXT, nullptr, 0, 0}, {160, PW_ENUM, kEnum11, 5, 0}}, 2, {151, 65}},  // MiningField
    {161, 1, 0, PW_CONTENT_NONE, 6, {{162, PW_TEXT, nullptr, 0, 0}, {163, PW_ENUM, kEnum12, 5, 1}, {164, PW_TEXT, nullptr, 0, 0}, {165, PW_ENUM, kEnum13, 12, 1}, {166, PW_NUM, nullptr, 0, 0}, {167, PW_INT, nullptr, 0, 0}}, 2, {56, 65}},  // NeuralNetwork
    {168, 1, 0, PW_CONTENT_NONE, 1, {{169, PW_INT, nullptr, 0, 0}}, 2, {161, 65}},  // NeuralInputs
    {170, 1, 0, PW_CONTENT_NONE, 6, {{171, PW_INT, nullptr, 0, 0}, {172, PW_ENUM, kEnum13, 12, 0}, {173, PW_ENUM, kEnum14, 3, 0}, {185, PW_NUM, nullptr, 0, 0}, {186, PW_NUM, nullptr, 0, 0}, {187, PW_NUM, nullptr, 0, 0}}, 2, {161, 65}},  // NeuralLayer
    {177, 1, 0, PW_CONTENT_NONE, 1, {{178, PW_INT, nullptr, 0, 0}}, 2, {161, 65}},  // NeuralOutputs
    {179, 1, 0, PW_CONTENT_NONE, 1, {{180, PW_TEXT, nullptr, 0, 1}}, 2, {168, 65}},  // NeuralInput
    {181, 1, 0, PW_CONTENT_NONE, 4, {{182, PW_TEXT, nullptr, 0, 1}, {183, PW_NUM, nullptr, 0, 1}, {186, PW_NUM, nullptr, 0, 0}, {187, PW_NUM, nullptr, 0, 0}}, 2, {170, 65}},  // Neuron
    {188, 1, 0, PW_CONTENT_NONE, 2, {{189, PW_TEXT, nullptr, 0, 1}, {190, PW_NUM, nullptr, 0, 1}}, 2, {181, 65}},  // Con
    {191, 1, 0, PW_CONTENT_NONE, 1, {{192, PW_TEXT, nullptr, 0, 1}}, 2, {177, 65}},  // NeuralOutput
    {193, 1, 0, PW_CONTENT_NONE, 5, {{194, PW_TEXT, nullptr, 0, 0}, {195, PW_ENUM, kEnum12, 5, 1}, {196, PW_TEXT, nullptr, 0, 0}, {197, PW_ENUM, kEnum15, 2, 1}, {200, PW_INT, nullptr, 0, 1}}, 2, {56, 65}},  // ClusteringModel
    {201, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {193, 65}},  // CenterFields
    {202, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {193, 65}},  // MissingValueWeights
    {203, 1, 0, PW_CONTENT_NONE, 2, {{204, PW_TEXT, nullptr, 0, 0}, {205, PW_INT, nullptr, 0, 0}}, 2, {193, 65}},  // Cluster
    {206, 1, 0, PW_CONTENT_NONE, 3, {{207, PW_FLOAT, nullptr, 0, 0}, {208, PW_FLOAT, nullptr, 0, 0}, {209, PW_FLOAT, nullptr, 0, 0}}, 2, {203, 65}},  // KohonenMap
    {210, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {203, 65}},  // Covariances
    {211, 1, 0, PW_CONTENT_NONE, 4, {{212, PW_TEXT, nullptr, 0, 1}, {213, PW_NUM, nullptr, 0, 0}, {214, PW_NUM, nullptr, 0, 0}, {215, PW_ENUM, kEnum16, 5, 0}}, 2, {193, 65}},  // ClusteringField
    {216, 1, 0, PW_CONTENT_NONE, 0, {}, 2, {211, 65}},  // Comparisons
    {217, 0, 0, PW_CONTENT_NONE, 5, {{218, PW_ENUM, kEnum17, 3, 0}, {222, PW_INT, nullptr, 0, 0}, {223, PW_INT, nullptr, 0, 0}, {224, PW_NUM, nullptr, 0, 0}, {225, PW_NUM, nullptr, 0, 0}}, 3, {210, 216, 65}},  // Matrix
    {226, 0, 1, PW_CONTENT_TEXT, 2, {{227, PW_INT, nullptr, 0, 1}, {228, PW_INT, nullptr, 0, 1}}, 2, {217, 65}},  // MatCell
    {229, 1, 0, PW_CONTENT_NONE, 4, {{230, PW_ENUM, kEnum18, 2, 1}, {233, PW_ENUM, kEnum16, 5, 0}, {234, PW_NUM, nullptr, 0, 0}, {235, PW_NUM, nullptr, 0, 0}}, 2, {193, 65}},  // ComparisonMeasure
    {236, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {229, 65}},  // euclidean
    {237, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {229, 65}},  // squaredEuclidean
    {238, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {229, 65}},  // cityBlock
    {239, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {229, 65}},  // chebychev
    {242, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {229, 65}},  // simpleMatching
    {243, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {229, 65}},  // jaccard
    {244, 0, 0, PW_CONTENT_NONE, 0, {}, 2, {229, 65}},  // tanimoto
    {240, 0, 0, PW_CONTENT_NONE, 1, {{241, PW_NUM, nullptr, 0, 1}}, 2, {229, 65}},  // minkowski
    {245, 0, 0, PW_CONTENT_NONE, 8, {{246, PW_NUM, nullptr, 0, 1}, {247, PW_NUM, nullptr, 0, 1}, {248, PW_NUM, nullptr, 0, 1}, {249, PW_NUM, nullptr, 0, 1}, {250, PW_NUM, nullptr, 0, 1}, {251, PW_NUM, nullptr, 0, 1}, {252, PW_NUM, nullptr, 0, 1}, {253, PW_NUM, nullptr, 0, 1}}, 2, {229, 65}},  // binarySimilarity
    {254, 1, 0, PW_CONTENT_NONE, 12, {{255, PW_TEXT, nullptr, 0, 0}, {256, PW_ENUM, kEnum12, 5, 1}, {257, PW_TEXT, nullptr, 0, 0}, {258, PW_INT, nullptr, 0, 1}, {259, PW_INT, nullptr, 0, 0}, {260, PW_NUM, nullptr, 0, 0}, {261, PW_NUM, nullptr, 0, 1}, {262, PW_NUM, nullptr, 0, 1}, {263, PW_INT, nullptr, 0, 0}, {264, PW_INT, nullptr, 0, 1}, {265, PW_INT, nullptr, 0, 1}, {266, PW_INT, nullptr, 0, 1}}, 2, {56, 65}},  // AssociationModel
    {267, 0, 0, PW_CONTENT_NONE, 4, {{268, PW_TEXT, nullptr, 0, 1}, {269, PW_TEXT, nullptr, 0, 1}, {270, PW_TEXT, nullptr, 0, 0}, {271, PW_NUM, nullptr, 0, 0}}, 2, {254, 65}},  // Item
    {272, 1, 0, PW_CONTENT_NONE, 3, {{273, PW_TEXT, nullptr, 0, 1}, {274, PW_NUM, nullptr, 0, 0}, {275, PW_INT, nullptr, 0, 0}}, 2, {254, 65}},  // Itemset
    {276, 0, 0, PW_CONTENT_NONE, 1, {{277, PW_TEXT, nullptr, 0, 1}}, 2, {272, 65}},  // ItemRef
    {278, 1, 0, PW_CONTENT_NONE, 5, {{279, PW_NUM, nullptr, 0, 1}, {280, PW_NUM, nullptr, 0, 1}, {281, PW_NUM, nullptr, 0, 0}, {282, PW_TEXT, nullptr, 0, 1}, {283, PW_TEXT, nullptr, 0, 1}}, 2, {254, 65}},  // AssociationRule
    {284, 1, 0, PW_CONTENT_NONE, 7, {{285, PW_TEXT, nullptr, 0, 0}, {286, PW_ENUM, kEnum12, 5, 1}, {287, PW_TEXT, nullptr, 0, 0}, {387, PW_ENUM, kEnum19, 5, 0}, {393, PW_ENUM, kEnum20, 2, 0}, {288, PW_ENUM, kEnum21, 2, 0}, {396, PW_NUM, nullptr, 0, 0}}, 2, {56, 65}},  // TreeModel
    {291, 1, 0, PW_CONTENT_NONE, 3, {{292, PW_TEXT, nullptr, 0, 0}, {293, PW_TEXT, nullptr, 0, 1}, {294, PW_NUM, nullptr, 0, 0}}, 3, {284, 291, 65}},  // Node
    {295, 0, 0, PW_CONTENT_NONE, 3, {{296, PW_TEXT, nullptr, 0, 1}, {297, PW_ENUM, kEnum22, 8, 1}, {306, PW_TEXT, nullptr, 0, 0}}, 3, {291, 307, 65}},  // SimplePredicate
    {307, 0, 0, PW_CONTENT_NONE, 1, {{308, PW_ENUM, kEnum23, 4, 1}}, 3, {291, 307, 65}},  // CompoundPredicate
    {314, 0, 0, PW_CONTENT_NONE, 2, {{315, PW_TEXT, nullptr, 0, 1}, {316, PW_ENUM, kEnum24, 2, 1}}, 3, {291, 307, 65}},  // SimpleSetPredicate
    {319, 0, 0, PW_CONTENT_NONE, 0, {}, 3, {291, 307, 65}},  // True
    {320, 0, 0, PW_CONTENT_NONE, 0, {}, 3, {291, 307, 65}},  // False
    {321, 0, 0, PW_CONTENT_NONE, 3, {{322, PW_TEXT, nullptr, 0, 1}, {323, PW_NUM, nullptr, 0, 1}, {397, PW_NUM, nullptr, 0, 1}}, 2, {291, 65}},  // ScoreDistribution
    {324, 1, 0, PW_CONTENT_NONE, 6, {{325, PW_TEXT, nullptr, 0, 0}, {326, PW_ENUM, kEnum12, 5, 1}, {327, PW_TEXT, nullptr, 0, 0}, {328, PW_ENUM, kEnum25, 3, 0}, {332, PW_TEXT, nullptr, 0, 0}, {333, PW_ENUM, kEnum26, 6, 0}}, 2, {56, 65}},  // RegressionModel
    {340, 0, 0, PW_CONTENT_NONE, 2, {{341, PW_NUM, nullptr, 0, 1}, {342, PW_TEXT, nullptr, 0, 0}}, 2, {324, 65}},  // RegressionTable
    {343, 0, 0, PW_CONTENT_NONE, 3, {{344, PW_TEXT, nullptr, 0, 1}, {345, PW_INT, nullptr, 0, 0}, {346, PW_NUM, nullptr, 0, 1}}, 2, {340, 65}},  // NumericPredictor
    {348, 0, 0, PW_CONTENT_NONE, 3, {{349, PW_TEXT, nullptr, 0, 1}, {350, PW_TEXT, nullptr, 0, 1}, {351, PW_NUM, nullptr, 0, 1}}, 2, {340, 65}},  // CategoricalPredictor
    {352, 0, 0, PW_CONTENT_NONE, 1, {{353, PW_NUM, nullptr, 0, 1}}, 2, {340, 65}},  // PredictorTerm
    {354, 1, 0, PW_CONTENT_NONE, 3, {{355, PW_TEXT, nullptr, 0, 1}, {356, PW_ENUM, kEnum2, 3, 1}, {357, PW_ENUM, kEnum3, 10, 0}}, 2, {104, 65}},  // DefineFunction
    {359, 0, 0, PW_CONTENT_NONE, 2, {{360, PW_TEXT, nullptr, 0, 1}, {361, PW_ENUM, kEnum2, 3, 0}}, 2, {354, 65}},  // ParameterField
    {362, 1, 0, PW_CONTENT_NONE, 1, {{363, PW_TEXT, nullptr, 0, 1}}, 4, {105, 354, 362, 65}},  // Apply
    {364, 1, 0, PW_CONTENT_NONE, 0, {}, 5, {161, 193, 284, 324, 65}},  // Targets
    {365, 1, 0, PW_CONTENT_NONE, 2, {{366, PW_TEXT, nullptr, 0, 0}, {367, PW_ENUM, kEnum2, 3, 0}}, 2, {364, 65}},  // Target
    {368, 0, 0, PW_CONTENT_NONE, 4, {{369, PW_TEXT, nullptr, 0, 1}, {370, PW_TEXT, nullptr, 0, 0}, {371, PW_NUM, nullptr, 0, 0}, {373, PW_NUM, nullptr, 0, 0}}, 2, {365, 65}},  // TargetValue
    {374, 0, 0, PW_CONTENT_NONE, 0, {}, 5, {161, 193, 254, 284, 324}},  // Output
    {375, 1, 0, PW_CONTENT_NONE, 7, {{376, PW_TEXT, nullptr, 0, 1}, {377, PW_TEXT, nullptr, 0, 0}, {378, PW_ENUM, kEnum2, 3, 0}, {379, PW_ENUM, kEnum3, 10, 0}, {380, PW_TEXT, nullptr, 0, 1}, {381, PW_ENUM, kEnum27, 6, 0}, {382, PW_TEXT, nullptr, 0, 0}}, 2, {374, 65}},  // OutputField
    {383, 0, 0, PW_CONTENT_NONE, 3, {{384, PW_TEXT, nullptr, 0, 0}, {385, PW_ENUM, kEnum27, 6, 0}, {386, PW_TEXT, nullptr, 0, 0}}, 1, {65}},  // SelectResult
};
// Taken from the array itself, so a new row is counted without further edits. The count has to be
// computed here, where the initialiser fixes the array's length. It is the number of elements and
// well below the number of vocabulary ids, so an id such as 362 must not be used as an index into
// pw_elements.
const int pw_element_count = static_cast<int>(sizeof pw_elements / sizeof pw_elements[0]);
