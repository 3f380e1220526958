// The element functions of the PMML writer: each hands its arguments, in attribute order, to the
// generic builder (zpw.cpp) with its element number.
#include "subs/zpw.h"

// Turns typed calls into elements of a PMML document, with a small function for an element or for
// one content type of it. Arguments that become attributes are packed into a local PwValue array,
// where a text pointer and its length make one entry, and go to the builder with the element
// number and a PwContent. An open function is paired with a close function that repeats its
// number, while an add function completes the element in one call. The caller therefore creates
// the nesting through call order, with children between the parent's open and close. These
// functions keep no state of their own and return the builder's result unchanged.
int PW_openPMMLElem(PmmlObject *object, const char *version, int32_t version_length) {
  const PwValue v[] = {PwValue::of(version, version_length)};
  return pw_open(object, 56, v, PwContent{});
}
// The number has to equal the one in the matching open function, here 56, so renumbering an
// element means changing both places.
int PW_closePMMLElem(PmmlObject *object) { return pw_close(object, 56); }
int PW_openMiningBuildTaskElem(PmmlObject *object) {
  // The element has no attributes, and C++ does not allow an array of length zero, so a typed null
  // pointer stands for the empty value list.
  const PwValue *v = nullptr;
  return pw_open(object, 64, v, PwContent{});
}
int PW_closeMiningBuildTaskElem(PmmlObject *object) { return pw_close(object, 64); }
// The eight arguments after the object shrink to three attributes and one content. The last text
// stays out of v because it is the body of the element, not an attribute, and it is handed over at
// the open call; the close takes nothing but the object.
int PW_openExtensionElemStr(PmmlObject *object, const char *extender, int32_t extender_length, const char *name, int32_t name_length, const char *value, int32_t value_length, const char *content, int32_t content_length) {
  const PwValue v[] = {PwValue::of(extender, extender_length), PwValue::of(name, name_length), PwValue::of(value, value_length)};
  return pw_open(object, 65, v, PwContent::text(content, content_length));
}
int PW_closeExtensionElemStr(PmmlObject *object) { return pw_close(object, 65); }
// Here the text is an attribute and so belongs in v, unlike the body text of Extension. The
// content argument stays empty.
int PW_addMessageElem(PmmlObject *object, int32_t status, const char *text, int32_t text_length) {
  // The argument type selects the PwValue::of overload: a lone int32_t, a lone double, or a
  // pointer with a length. Changing a parameter's type in a signature therefore silently changes
  // how the value is stored.
  const PwValue v[] = {PwValue::of(status), PwValue::of(text, text_length)};
  return pw_add(object, 58, v, PwContent{});
}
// The three Array functions share element 69 and the attributes n and type, and differ in the
// content they attach. The attribute n and the content length count travel separately, so the
// caller keeps them in step: for the values 4, 7 and 9 both are 3.
int PW_addArrayElemInt(PmmlObject *object, int32_t n, int32_t type, const int32_t *values, int32_t count) {
  const PwValue v[] = {PwValue::of(n), PwValue::of(type)};
  return pw_add(object, 69, v, PwContent::ints(values, count, PW_KIND_ARRAY));
}
// The width comes before count here and in texts_of. Both are int32_t, so swapping them still
// compiles.
int PW_addArrayElemStr(PmmlObject *object, int32_t n, int32_t type, const char *const *texts, int32_t width, int32_t count) {
  const PwValue v[] = {PwValue::of(n), PwValue::of(type)};
  return pw_add(object, 69, v, PwContent::texts_of(texts, width, count));
}
// PW_KIND_ARRAY marks a list, even one that holds a single value; the scalar elements further down
// pass PW_KIND_SINGLE with a length of 1 instead.
int PW_addArrayElemDbl(PmmlObject *object, int32_t n, int32_t type, const double *values, int32_t count) {
  const PwValue v[] = {PwValue::of(n), PwValue::of(type)};
  return pw_add(object, 69, v, PwContent::numbers(values, count, PW_KIND_ARRAY));
}
// The number of fields goes out with the opening call, before a DataField has been written, so the
// caller must count first: two DataField elements inside mean passing 2.
int PW_openDataDictionaryElem(PmmlObject *object, int32_t numberOfFields) {
  const PwValue v[] = {PwValue::of(numberOfFields)};
  return pw_open(object, 75, v, PwContent{});
}
int PW_closeDataDictionaryElem(PmmlObject *object) { return pw_close(object, 75); }
// Three text pairs and three integers give six entries. The attributes optype and dataType are
// neighbouring integer codes that pass through untranslated, so their order is all that tells them
// apart.
int PW_openDataFieldElem(PmmlObject *object, const char *name, int32_t name_length, const char *displayName, int32_t displayName_length, int32_t optype, int32_t dataType, const char *taxonomy, int32_t taxonomy_length, int32_t isCyclic) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(displayName, displayName_length), PwValue::of(optype), PwValue::of(dataType), PwValue::of(taxonomy, taxonomy_length), PwValue::of(isCyclic)};
  return pw_open(object, 77, v, PwContent{});
}
int PW_closeDataFieldElem(PmmlObject *object) { return pw_close(object, 77); }
// This is opened, not added, so it needs its close call even when nothing is placed inside. The
// raw value comes first and its display form second.
int PW_openValueElem(PmmlObject *object, const char *value, int32_t value_length, const char *displayValue, int32_t displayValue_length, int32_t property) {
  const PwValue v[] = {PwValue::of(value, value_length), PwValue::of(displayValue, displayValue_length), PwValue::of(property)};
  return pw_open(object, 89, v, PwContent{});
}
int PW_closeValueElem(PmmlObject *object) { return pw_close(object, 89); }
// The margins are adjacent doubles, lower bound first: a range from 0 to 10 passes 0 and then 10.
// The closure code says which ends belong to the range.
int PW_addIntervalElem(PmmlObject *object, int32_t closure, double leftMargin, double rightMargin) {
  const PwValue v[] = {PwValue::of(closure), PwValue::of(leftMargin), PwValue::of(rightMargin)};
  return pw_add(object, 96, v, PwContent{});
}
int PW_openTransformationDictionaryElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 104, v, PwContent{});
}
int PW_closeTransformationDictionaryElem(PmmlObject *object) { return pw_close(object, 104); }
int PW_openLocalTransformationsElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  // Element numbers do not follow the order of the functions: 13 comes straight after 104. A
  // number cannot be worked out from the neighbouring function.
  return pw_open(object, 13, v, PwContent{});
}
int PW_closeLocalTransformationsElem(PmmlObject *object) { return pw_close(object, 13); }
// The expression that computes the field goes between this call and its close, for instance the
// Apply tree that zpwfmt writes.
int PW_openDerivedFieldElem(PmmlObject *object, const char *name, int32_t name_length, const char *displayName, int32_t displayName_length, int32_t optype, int32_t dataType) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(displayName, displayName_length), PwValue::of(optype), PwValue::of(dataType)};
  return pw_open(object, 105, v, PwContent{});
}
int PW_closeDerivedFieldElem(PmmlObject *object) { return pw_close(object, 105); }
// Int, Str and Dbl variants write the same element, 109, and differ in the content type. As the
// names differ, the compiler does not pick the variant by argument: 2.5 passed here is converted
// to 2.
int PW_addConstantElemInt(PmmlObject *object, int32_t content) {
  const PwValue *v = nullptr;
  // The scalar is presented as a list of one by taking the parameter's address. That pointer is
  // valid until this function returns, and no longer.
  return pw_add(object, 109, v, PwContent::ints(&content, 1, PW_KIND_SINGLE));
}
// The length is given explicitly and leaves out the terminating zero: zpwfmt passes a pattern such
// as "%d%b%Y" with length 6.
int PW_addConstantElemStr(PmmlObject *object, const char *content, int32_t content_length) {
  const PwValue *v = nullptr;
  return pw_add(object, 109, v, PwContent::text(content, content_length));
}
int PW_addConstantElemDbl(PmmlObject *object, double content) {
  const PwValue *v = nullptr;
  return pw_add(object, 109, v, PwContent::numbers(&content, 1, PW_KIND_SINGLE));
}
// A reference to a field is a leaf, so it has no close. In zpwfmt it is the last argument inside
// the innermost Apply.
int PW_addFieldRefElem(PmmlObject *object, const char *field, int32_t field_length) {
  const PwValue v[] = {PwValue::of(field, field_length)};
  return pw_add(object, 110, v, PwContent{});
}
// The curve itself is not in the attributes; it is given by the LinearNorm points added before the
// close.
int PW_openNormContinuousElem(PmmlObject *object, const char *field, int32_t field_length) {
  const PwValue v[] = {PwValue::of(field, field_length)};
  return pw_open(object, 112, v, PwContent{});
}
int PW_closeNormContinuousElem(PmmlObject *object) { return pw_close(object, 112); }
// One call gives one point of a piecewise linear curve, input first and result second. With the
// points (0, 0) and (10, 1), an input of 5 maps to 0.5, and swapping the two doubles would
// describe the inverse curve.
int PW_addLinearNormElem(PmmlObject *object, double orig, double norm) {
  const PwValue v[] = {PwValue::of(orig), PwValue::of(norm)};
  return pw_add(object, 114, v, PwContent{});
}
// The method code sits between the two texts. The element describes an indicator: with value
// "red", a field holding "red" gives 1 and another category gives 0.
int PW_openNormDiscreteElem(PmmlObject *object, const char *field, int32_t field_length, int32_t method, const char *value, int32_t value_length) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(method), PwValue::of(value, value_length)};
  return pw_open(object, 117, v, PwContent{});
}
int PW_closeNormDiscreteElem(PmmlObject *object) { return pw_close(object, 117); }
// The two fallback texts have the same type but different roles: defaultValue is for an input that
// falls in no bin, mapMissingTo for an input that is missing. They must not change places.
int PW_openDiscretizeElem(PmmlObject *object, const char *field, int32_t field_length, const char *defaultValue, int32_t defaultValue_length, const char *mapMissingTo, int32_t mapMissingTo_length) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(defaultValue, defaultValue_length), PwValue::of(mapMissingTo, mapMissingTo_length)};
  return pw_open(object, 123, v, PwContent{});
}
int PW_closeDiscretizeElem(PmmlObject *object) { return pw_close(object, 123); }
// The range of the bin is an Interval added inside. With binValue "low" around an interval from 0
// to 10, an input of 7 becomes "low".
int PW_openDiscretizeBinElem(PmmlObject *object, const char *binValue, int32_t binValue_length) {
  const PwValue v[] = {PwValue::of(binValue, binValue_length)};
  return pw_open(object, 127, v, PwContent{});
}
int PW_closeDiscretizeBinElem(PmmlObject *object) { return pw_close(object, 127); }
// outputColumn names the table column that supplies the result. The lookup keys come from the
// FieldColumnPair elements and the data from the InlineTable, both written before the close.
int PW_openMapValuesElem(PmmlObject *object, const char *outputColumn, int32_t outputColumn_length, const char *defaultValue, int32_t defaultValue_length, const char *mapMissingTo, int32_t mapMissingTo_length) {
  const PwValue v[] = {PwValue::of(outputColumn, outputColumn_length), PwValue::of(defaultValue, defaultValue_length), PwValue::of(mapMissingTo, mapMissingTo_length)};
  return pw_open(object, 129, v, PwContent{});
}
int PW_closeMapValuesElem(PmmlObject *object) { return pw_close(object, 129); }
// The field is the input and the column is where its value is looked up, in that order. A lookup
// on two fields takes two calls.
int PW_addFieldColumnPairElem(PmmlObject *object, const char *field, int32_t field_length, const char *column, int32_t column_length) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(column, column_length)};
  return pw_add(object, 133, v, PwContent{});
}
int PW_openInlineTableElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 136, v, PwContent{});
}
int PW_closeInlineTableElem(PmmlObject *object) { return pw_close(object, 136); }
// The lower-case r follows the PMML element name. Rows are opened and closed one after another
// while the InlineTable is still open.
int PW_openrowElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 137, v, PwContent{});
}
int PW_closerowElem(PmmlObject *object) { return pw_close(object, 137); }
// The From and To groups copy the Constant functions and differ from them in the element number,
// 138 and 139 in place of 109. A change to how scalars are passed has to be made in all three
// groups.
int PW_addFromElemInt(PmmlObject *object, int32_t content) {
  const PwValue *v = nullptr;
  return pw_add(object, 138, v, PwContent::ints(&content, 1, PW_KIND_SINGLE));
}
int PW_addFromElemStr(PmmlObject *object, const char *content, int32_t content_length) {
  const PwValue *v = nullptr;
  return pw_add(object, 138, v, PwContent::text(content, content_length));
}
int PW_addFromElemDbl(PmmlObject *object, double content) {
  const PwValue *v = nullptr;
  return pw_add(object, 138, v, PwContent::numbers(&content, 1, PW_KIND_SINGLE));
}
int PW_addToElemInt(PmmlObject *object, int32_t content) {
  const PwValue *v = nullptr;
  return pw_add(object, 139, v, PwContent::ints(&content, 1, PW_KIND_SINGLE));
}
// Text goes out as content with an empty attribute list, so an Int, Str or Dbl call for the same
// element differs in the PwContent factory alone.
int PW_addToElemStr(PmmlObject *object, const char *content, int32_t content_length) {
  const PwValue *v = nullptr;
  return pw_add(object, 139, v, PwContent::text(content, content_length));
}
int PW_addToElemDbl(PmmlObject *object, double content) {
  const PwValue *v = nullptr;
  return pw_add(object, 139, v, PwContent::numbers(&content, 1, PW_KIND_SINGLE));
}
// The function is an integer code here, whereas Apply takes its function as text, so the two
// cannot share values. The code lies between the first and second text.
int PW_addAggregateElem(PmmlObject *object, const char *field, int32_t field_length, int32_t function, const char *groupField, int32_t groupField_length, const char *sqlWhere, int32_t sqlWhere_length) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(function), PwValue::of(groupField, groupField_length), PwValue::of(sqlWhere, sqlWhere_length)};
  return pw_add(object, 140, v, PwContent{});
}
int PW_openMiningSchemaElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 151, v, PwContent{});
}
int PW_closeMiningSchemaElem(PmmlObject *object) { return pw_close(object, 151); }
// Ten arguments after the object become eight attributes. The outliers code comes directly before
// the two bounds it works with: if outliers are set to the extremes and the bounds are 0 and 100,
// an input of 130 counts as 100.
int PW_openMiningFieldElem(PmmlObject *object, const char *name, int32_t name_length, int32_t usageType, int32_t optype, int32_t outliers, double lowValue, double highValue, const char *missingValueReplacement, int32_t missingValueReplacement_length, int32_t missingValueTreatment) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(usageType), PwValue::of(optype), PwValue::of(outliers), PwValue::of(lowValue), PwValue::of(highValue), PwValue::of(missingValueReplacement, missingValueReplacement_length), PwValue::of(missingValueTreatment)};
  return pw_open(object, 152, v, PwContent{});
}
int PW_closeMiningFieldElem(PmmlObject *object) { return pw_close(object, 152); }
// The double threshold stands between integers, and C++ converts between the two without an error.
// If threshold and numberOfLayers were swapped, a threshold of 0.5 would arrive as 0 layers.
int PW_openNeuralNetworkElem(PmmlObject *object, const char *modelName, int32_t modelName_length, int32_t functionName, const char *algorithmName, int32_t algorithmName_length, int32_t activationFunction, double threshold, int32_t numberOfLayers) {
  const PwValue v[] = {PwValue::of(modelName, modelName_length), PwValue::of(functionName), PwValue::of(algorithmName, algorithmName_length), PwValue::of(activationFunction), PwValue::of(threshold), PwValue::of(numberOfLayers)};
  return pw_open(object, 161, v, PwContent{});
}
int PW_closeNeuralNetworkElem(PmmlObject *object) { return pw_close(object, 161); }
// The plural element is the container, 168, and the singular NeuralInput, 179, is its child; the
// outputs follow the same pattern with 177 and 191. The count has to be known before the first
// child is written.
int PW_openNeuralInputsElem(PmmlObject *object, int32_t numberOfInputs) {
  const PwValue v[] = {PwValue::of(numberOfInputs)};
  return pw_open(object, 168, v, PwContent{});
}
int PW_closeNeuralInputsElem(PmmlObject *object) { return pw_close(object, 168); }
// The activation function, threshold, width and altitude also appear on the network or on a
// neuron, but not in the same order. Here three integers come first and three doubles after, so
// take the order from this signature.
int PW_openNeuralLayerElem(PmmlObject *object, int32_t numberOfNeurons, int32_t activationFunction, int32_t normalizationMethod, double threshold, double width, double altitude) {
  const PwValue v[] = {PwValue::of(numberOfNeurons), PwValue::of(activationFunction), PwValue::of(normalizationMethod), PwValue::of(threshold), PwValue::of(width), PwValue::of(altitude)};
  return pw_open(object, 170, v, PwContent{});
}
int PW_closeNeuralLayerElem(PmmlObject *object) { return pw_close(object, 170); }
int PW_openNeuralOutputsElem(PmmlObject *object, int32_t numberOfOutputs) {
  const PwValue v[] = {PwValue::of(numberOfOutputs)};
  return pw_open(object, 177, v, PwContent{});
}
int PW_closeNeuralOutputsElem(PmmlObject *object) { return pw_close(object, 177); }
// The id given here is what a Con element names as its source, so ids must be distinct across
// inputs and neurons.
int PW_openNeuralInputElem(PmmlObject *object, const char *id, int32_t id_length) {
  const PwValue v[] = {PwValue::of(id, id_length)};
  return pw_open(object, 179, v, PwContent{});
}
int PW_closeNeuralInputElem(PmmlObject *object) { return pw_close(object, 179); }
// The bias is followed by width and altitude, all doubles. The incoming connections are not
// counted in the attributes; they are the Con elements written before the close.
int PW_openNeuronElem(PmmlObject *object, const char *id, int32_t id_length, double bias, double width, double altitude) {
  const PwValue v[] = {PwValue::of(id, id_length), PwValue::of(bias), PwValue::of(width), PwValue::of(altitude)};
  return pw_open(object, 181, v, PwContent{});
}
int PW_closeNeuronElem(PmmlObject *object) { return pw_close(object, 181); }
// The text is the id of the sending input or neuron; the receiver is the Neuron that is open
// around this element. For a weighted-sum activation, a bias of 1 and one connection of weight 2
// from a unit whose output is 0.5 give 2 before activation.
int PW_openConElem(PmmlObject *object, const char *from, int32_t from_length, double weight) {
  const PwValue v[] = {PwValue::of(from, from_length), PwValue::of(weight)};
  return pw_open(object, 188, v, PwContent{});
}
int PW_closeConElem(PmmlObject *object) { return pw_close(object, 188); }
// outputNeuron must repeat the id of a neuron. The expression that turns its output back into a
// field value goes inside.
int PW_openNeuralOutputElem(PmmlObject *object, const char *outputNeuron, int32_t outputNeuron_length) {
  const PwValue v[] = {PwValue::of(outputNeuron, outputNeuron_length)};
  return pw_open(object, 191, v, PwContent{});
}
int PW_closeNeuralOutputElem(PmmlObject *object) { return pw_close(object, 191); }
// Two text pairs and three integers give five entries. The codes modelClass and functionName and
// the count numberOfClusters are all int32_t, so their positions have to be kept.
int PW_openClusteringModelElem(PmmlObject *object, const char *modelName, int32_t modelName_length, int32_t functionName, const char *algorithmName, int32_t algorithmName_length, int32_t modelClass, int32_t numberOfClusters) {
  const PwValue v[] = {PwValue::of(modelName, modelName_length), PwValue::of(functionName), PwValue::of(algorithmName, algorithmName_length), PwValue::of(modelClass), PwValue::of(numberOfClusters)};
  return pw_open(object, 193, v, PwContent{});
}
int PW_closeClusteringModelElem(PmmlObject *object) { return pw_close(object, 193); }
int PW_openCenterFieldsElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 201, v, PwContent{});
}
int PW_closeCenterFieldsElem(PmmlObject *object) { return pw_close(object, 201); }
// The weights are no attributes; they are written as child content between this call and the
// close, like the covariances further down.
int PW_openMissingValueWeightsElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 202, v, PwContent{});
}
int PW_closeMissingValueWeightsElem(PmmlObject *object) { return pw_close(object, 202); }
// The size is stored through the integer overload, unlike a tree node's recordCount, which is a
// double.
int PW_openClusterElem(PmmlObject *object, const char *name, int32_t name_length, int32_t size) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(size)};
  return pw_open(object, 203, v, PwContent{});
}
int PW_closeClusterElem(PmmlObject *object) { return pw_close(object, 203); }
// All three coordinates are passed on even when the map has fewer dimensions; no argument tells
// the function how many count.
int PW_openKohonenMapElem(PmmlObject *object, double coord1, double coord2, double coord3) {
  const PwValue v[] = {PwValue::of(coord1), PwValue::of(coord2), PwValue::of(coord3)};
  return pw_open(object, 206, v, PwContent{});
}
int PW_closeKohonenMapElem(PmmlObject *object) { return pw_close(object, 206); }
int PW_openCovariancesElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 210, v, PwContent{});
}
int PW_closeCovariancesElem(PmmlObject *object) { return pw_close(object, 210); }
// The two doubles are neighbours with different effects: fieldWeight scales the field's share in
// the total distance, similarityScale sets the scale for a similarity comparison.
int PW_openClusteringFieldElem(PmmlObject *object, const char *field, int32_t field_length, double fieldWeight, double similarityScale, int32_t compareFunction) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(fieldWeight), PwValue::of(similarityScale), PwValue::of(compareFunction)};
  return pw_open(object, 211, v, PwContent{});
}
int PW_closeClusteringFieldElem(PmmlObject *object) { return pw_close(object, 211); }
int PW_openComparisonsElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 216, v, PwContent{});
}
int PW_closeComparisonsElem(PmmlObject *object) { return pw_close(object, 216); }
// The two defaults cover cells that are not written out. A 3 by 3 matrix with diagDefault 1 and
// offDiagDefault 0 is the identity without a single MatCell, so cells are needed just for the
// exceptions.
int PW_openMatrixElem(PmmlObject *object, int32_t kind, int32_t nbRows, int32_t nbCols, double diagDefault, double offDiagDefault) {
  const PwValue v[] = {PwValue::of(kind), PwValue::of(nbRows), PwValue::of(nbCols), PwValue::of(diagDefault), PwValue::of(offDiagDefault)};
  return pw_open(object, 217, v, PwContent{});
}
int PW_closeMatrixElem(PmmlObject *object) { return pw_close(object, 217); }
// Row and column numbers start at 1 in PMML, so a caller with zero-based indexes adds 1 to both.
// The cell value is text, which means that a number is formatted by the caller, and it is passed
// at the open call.
int PW_openMatCellElemStr(PmmlObject *object, int32_t row, int32_t col, const char *content, int32_t content_length) {
  const PwValue v[] = {PwValue::of(row), PwValue::of(col)};
  return pw_open(object, 226, v, PwContent::text(content, content_length));
}
int PW_closeMatCellElemStr(PmmlObject *object) { return pw_close(object, 226); }
// The measure itself is chosen by the child: one of the metric functions below is called between
// this call and its close.
int PW_openComparisonMeasureElem(PmmlObject *object, int32_t kind, int32_t compareFunction, double minimum, double maximum) {
  const PwValue v[] = {PwValue::of(kind), PwValue::of(compareFunction), PwValue::of(minimum), PwValue::of(maximum)};
  return pw_open(object, 229, v, PwContent{});
}
int PW_closeComparisonMeasureElem(PmmlObject *object) { return pw_close(object, 229); }
// Seven of the metrics have no attributes, and their functions differ in the element number alone.
// The lower-case initials match the PMML names.
int PW_addeuclideanElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 236, v, PwContent{});
}
int PW_addsquaredEuclideanElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 237, v, PwContent{});
}
int PW_addcityBlockElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 238, v, PwContent{});
}
int PW_addchebychevElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 239, v, PwContent{});
}
int PW_addsimpleMatchingElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 242, v, PwContent{});
}
int PW_addjaccardElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 243, v, PwContent{});
}
int PW_addtanimotoElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 244, v, PwContent{});
}
// The exponent p is the one attribute. For differences of 3 and 4, p = 1 gives 7, as the city
// block metric does, and p = 2 gives 5, the Euclidean distance.
int PW_addminkowskiElem(PmmlObject *object, double p_parameter) {
  const PwValue v[] = {PwValue::of(p_parameter)};
  // 240 belongs between 239 and 242 by number, although this function stands after the one for
  // 244.
  return pw_add(object, 240, v, PwContent{});
}
// Four numerator weights come first, then four denominator weights, both in the order 00, 01, 10,
// 11, where the digits say whether the two records have the property. The Jaccard measure, for
// example, is c = 0, 0, 0, 1 and d = 0, 1, 1, 1. As all eight are doubles, a wrong order still
// compiles.
int PW_addbinarySimilarityElem(PmmlObject *object, double c00_parameter, double c01_parameter, double c10_parameter, double c11_parameter, double d00_parameter, double d01_parameter, double d10_parameter, double d11_parameter) {
  const PwValue v[] = {PwValue::of(c00_parameter), PwValue::of(c01_parameter), PwValue::of(c10_parameter), PwValue::of(c11_parameter), PwValue::of(d00_parameter), PwValue::of(d01_parameter), PwValue::of(d10_parameter), PwValue::of(d11_parameter)};
  return pw_add(object, 245, v, PwContent{});
}
// Twelve attributes mix counts and doubles. The average is a double because 10 items in 4
// transactions give 2.5, while the limits and totals are integers. The totals of items, itemsets
// and rules must be known before the children are written.
int PW_openAssociationModelElem(PmmlObject *object, const char *modelName, int32_t modelName_length, int32_t functionName, const char *algorithmName, int32_t algorithmName_length, int32_t numberOfTransactions, int32_t maxNumberOfItemsPerTA, double avgNumberOfItemsPerTA, double minimumSupport, double minimumConfidence, int32_t lengthLimit, int32_t numberOfItems, int32_t numberOfItemsets, int32_t numberOfRules) {
  const PwValue v[] = {PwValue::of(modelName, modelName_length), PwValue::of(functionName), PwValue::of(algorithmName, algorithmName_length), PwValue::of(numberOfTransactions), PwValue::of(maxNumberOfItemsPerTA), PwValue::of(avgNumberOfItemsPerTA), PwValue::of(minimumSupport), PwValue::of(minimumConfidence), PwValue::of(lengthLimit), PwValue::of(numberOfItems), PwValue::of(numberOfItemsets), PwValue::of(numberOfRules)};
  return pw_open(object, 254, v, PwContent{});
}
int PW_closeAssociationModelElem(PmmlObject *object) { return pw_close(object, 254); }
// The id is the key that an ItemRef repeats later, while value is the item's own text and
// mappedValue an alternative display for it.
int PW_addItemElem(PmmlObject *object, const char *id, int32_t id_length, const char *value, int32_t value_length, const char *mappedValue, int32_t mappedValue_length, double weight) {
  const PwValue v[] = {PwValue::of(id, id_length), PwValue::of(value, value_length), PwValue::of(mappedValue, mappedValue_length), PwValue::of(weight)};
  return pw_add(object, 267, v, PwContent{});
}
// numberOfItems should agree with the number of ItemRef elements added before the close: an
// itemset with two references passes 2.
int PW_openItemsetElem(PmmlObject *object, const char *id, int32_t id_length, double support, int32_t numberOfItems) {
  const PwValue v[] = {PwValue::of(id, id_length), PwValue::of(support), PwValue::of(numberOfItems)};
  return pw_open(object, 272, v, PwContent{});
}
int PW_closeItemsetElem(PmmlObject *object) { return pw_close(object, 272); }
int PW_addItemRefElem(PmmlObject *object, const char *itemRef, int32_t itemRef_length) {
  const PwValue v[] = {PwValue::of(itemRef, itemRef_length)};
  return pw_add(object, 276, v, PwContent{});
}
// The measures come before the texts here, unlike in most model elements. Antecedent and
// consequent are itemset ids, not item names. Lift is confidence divided by the consequent's
// support, so 0.6 and 0.3 give 2.
int PW_openAssociationRuleElem(PmmlObject *object, double support, double confidence, double lift, const char *antecedent, int32_t antecedent_length, const char *consequent, int32_t consequent_length) {
  const PwValue v[] = {PwValue::of(support), PwValue::of(confidence), PwValue::of(lift), PwValue::of(antecedent, antecedent_length), PwValue::of(consequent, consequent_length)};
  return pw_open(object, 278, v, PwContent{});
}
int PW_closeAssociationRuleElem(PmmlObject *object) { return pw_close(object, 278); }
// Three strategy codes follow one another as plain integers, and the penalty is the closing
// double. The tree itself is a Node opened inside this element.
int PW_openTreeModelElem(PmmlObject *object, const char *modelName, int32_t modelName_length, int32_t functionName, const char *algorithmName, int32_t algorithmName_length, int32_t missingValueStrategy, int32_t noTrueChildStrategy, int32_t splitCharacteristic, double missingValuePenalty) {
  const PwValue v[] = {PwValue::of(modelName, modelName_length), PwValue::of(functionName), PwValue::of(algorithmName, algorithmName_length), PwValue::of(missingValueStrategy), PwValue::of(noTrueChildStrategy), PwValue::of(splitCharacteristic), PwValue::of(missingValuePenalty)};
  return pw_open(object, 284, v, PwContent{});
}
int PW_closeTreeModelElem(PmmlObject *object) { return pw_close(object, 284); }
// Nodes nest in themselves: a child node is opened while its parent is still open, so the depth of
// the tree equals the depth of pending close calls. The recordCount is a double, which leaves room
// for weighted counts.
int PW_openNodeElem(PmmlObject *object, const char *id, int32_t id_length, const char *score, int32_t score_length, double recordCount) {
  const PwValue v[] = {PwValue::of(id, id_length), PwValue::of(score, score_length), PwValue::of(recordCount)};
  return pw_open(object, 291, v, PwContent{});
}
int PW_closeNodeElem(PmmlObject *object) { return pw_close(object, 291); }
// The trailing underscore is needed because operator is a C++ keyword. The comparison value is
// text even for a numeric field.
int PW_addSimplePredicateElem(PmmlObject *object, const char *field, int32_t field_length, int32_t operator_, const char *value, int32_t value_length) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(operator_), PwValue::of(value, value_length)};
  return pw_add(object, 295, v, PwContent{});
}
// The predicates to be combined are written between open and close and may themselves be compound.
int PW_openCompoundPredicateElem(PmmlObject *object, int32_t booleanOperator) {
  const PwValue v[] = {PwValue::of(booleanOperator)};
  return pw_open(object, 307, v, PwContent{});
}
int PW_closeCompoundPredicateElem(PmmlObject *object) { return pw_close(object, 307); }
// The set of values is not an argument; it is an Array element added inside, which is why this
// predicate is opened while SimplePredicate is added.
int PW_openSimpleSetPredicateElem(PmmlObject *object, const char *field, int32_t field_length, int32_t booleanOperator) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(booleanOperator)};
  return pw_open(object, 314, v, PwContent{});
}
int PW_closeSimpleSetPredicateElem(PmmlObject *object) { return pw_close(object, 314); }
// True serves as the predicate of a node that accepts every record, typically the root.
int PW_addTrueElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 319, v, PwContent{});
}
int PW_addFalseElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_add(object, 320, v, PwContent{});
}
// One call covers one target value in the node. If 30 of 40 records have the value, recordCount is
// 30 and the confidence 0.75.
int PW_addScoreDistributionElem(PmmlObject *object, const char *value, int32_t value_length, double recordCount, double confidence) {
  const PwValue v[] = {PwValue::of(value, value_length), PwValue::of(recordCount), PwValue::of(confidence)};
  return pw_add(object, 321, v, PwContent{});
}
int PW_openRegressionModelElem(PmmlObject *object, const char *modelName, int32_t modelName_length, int32_t functionName, const char *algorithmName, int32_t algorithmName_length, int32_t modelType, const char *targetFieldName, int32_t targetFieldName_length, int32_t normalizationMethod) {
  const PwValue v[] = {PwValue::of(modelName, modelName_length), PwValue::of(functionName), PwValue::of(algorithmName, algorithmName_length), PwValue::of(modelType), PwValue::of(targetFieldName, targetFieldName_length), PwValue::of(normalizationMethod)};
  return pw_open(object, 324, v, PwContent{});
}
int PW_closeRegressionModelElem(PmmlObject *object) { return pw_close(object, 324); }
// The intercept precedes the category text. A classification model opens one table for a target
// category, with that table's predictors inside.
int PW_openRegressionTableElem(PmmlObject *object, double intercept, const char *targetCategory, int32_t targetCategory_length) {
  const PwValue v[] = {PwValue::of(intercept), PwValue::of(targetCategory, targetCategory_length)};
  return pw_open(object, 340, v, PwContent{});
}
int PW_closeRegressionTableElem(PmmlObject *object) { return pw_close(object, 340); }
// The contribution is the coefficient times the field raised to the exponent: coefficient 3 and
// exponent 2 turn an input of 4 into 48. The integer exponent goes before the double coefficient.
int PW_addNumericPredictorElem(PmmlObject *object, const char *name, int32_t name_length, int32_t exponent, double coefficient) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(exponent), PwValue::of(coefficient)};
  return pw_add(object, 343, v, PwContent{});
}
// The coefficient counts when the field equals the given value and contributes 0 otherwise, so a
// field with several categories takes several calls.
int PW_addCategoricalPredictorElem(PmmlObject *object, const char *name, int32_t name_length, const char *value, int32_t value_length, double coefficient) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(value, value_length), PwValue::of(coefficient)};
  return pw_add(object, 348, v, PwContent{});
}
// The factors are FieldRef elements added inside; the term is the coefficient times their product,
// so 2 with fields worth 3 and 5 gives 30.
int PW_openPredictorTermElem(PmmlObject *object, double coefficient) {
  const PwValue v[] = {PwValue::of(coefficient)};
  return pw_open(object, 352, v, PwContent{});
}
int PW_closePredictorTermElem(PmmlObject *object) { return pw_close(object, 352); }
// The name defined here is the text an Apply element uses to call the function. ParameterField
// elements come first inside, then the expression.
int PW_openDefineFunctionElem(PmmlObject *object, const char *name, int32_t name_length, int32_t optype, int32_t dataType) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(optype), PwValue::of(dataType)};
  return pw_open(object, 354, v, PwContent{});
}
int PW_closeDefineFunctionElem(PmmlObject *object) { return pw_close(object, 354); }
int PW_addParameterFieldElem(PmmlObject *object, const char *name, int32_t name_length, int32_t optype) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(optype)};
  return pw_add(object, 359, v, PwContent{});
}
// Arguments are children, and their order is the order in which the function receives them. Apply
// elements may nest, in which case the inner one is an argument of the outer and must be closed
// first.
int PW_openApplyElem(PmmlObject *object, const char *function, int32_t function_length) {
  const PwValue v[] = {PwValue::of(function, function_length)};
  return pw_open(object, 362, v, PwContent{});
}
int PW_closeApplyElem(PmmlObject *object) { return pw_close(object, 362); }
int PW_openTargetsElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 364, v, PwContent{});
}
int PW_closeTargetsElem(PmmlObject *object) { return pw_close(object, 364); }
// The singular Target, 365, goes inside the plural Targets, 364; the two names and numbers are
// easily confused.
int PW_openTargetElem(PmmlObject *object, const char *field, int32_t field_length, int32_t optype) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(optype)};
  return pw_open(object, 365, v, PwContent{});
}
int PW_closeTargetElem(PmmlObject *object) { return pw_close(object, 365); }
// The defaultValue is a double here, although Discretize and MapValues take theirs as text. It
// directly follows the prior probability, which has the same type.
int PW_addTargetValueElem(PmmlObject *object, const char *value, int32_t value_length, const char *rawDataValue, int32_t rawDataValue_length, double priorProbability, double defaultValue) {
  const PwValue v[] = {PwValue::of(value, value_length), PwValue::of(rawDataValue, rawDataValue_length), PwValue::of(priorProbability), PwValue::of(defaultValue)};
  return pw_add(object, 368, v, PwContent{});
}
int PW_openOutputElem(PmmlObject *object) {
  const PwValue *v = nullptr;
  return pw_open(object, 374, v, PwContent{});
}
int PW_closeOutputElem(PmmlObject *object) { return pw_close(object, 374); }
// Four text pairs and three codes become seven attributes. The feature code must stay between
// targetField and value, since value qualifies the chosen feature.
int PW_openOutputFieldElem(PmmlObject *object, const char *name, int32_t name_length, const char *displayName, int32_t displayName_length, int32_t optype, int32_t dataType, const char *targetField, int32_t targetField_length, int32_t feature, const char *value, int32_t value_length) {
  const PwValue v[] = {PwValue::of(name, name_length), PwValue::of(displayName, displayName_length), PwValue::of(optype), PwValue::of(dataType), PwValue::of(targetField, targetField_length), PwValue::of(feature), PwValue::of(value, value_length)};
  return pw_open(object, 375, v, PwContent{});
}
int PW_closeOutputFieldElem(PmmlObject *object) { return pw_close(object, 375); }
// The same trio of field, feature and value as at the end of OutputField, but as a leaf without a
// close call.
int PW_addSelectResultElem(PmmlObject *object, const char *field, int32_t field_length, int32_t feature, const char *value, int32_t value_length) {
  const PwValue v[] = {PwValue::of(field, field_length), PwValue::of(feature), PwValue::of(value, value_length)};
  return pw_add(object, 383, v, PwContent{});
}
