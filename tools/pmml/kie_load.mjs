// Loads PMML documents with the KIE PMML marshaller (the npm package
// @kie-tools/pmml-editor-marshaller) and prints, a line per document, what it found: whether it has a
// Header, the models' types and the DataDictionary's fields, as JSON.  The package is written for
// bundlers (directory imports without an index file, imports without their extension); the
// resolve hook beside this file lets Node load it as it stands.
import fs from 'node:fs';
import { register } from 'node:module';

register('./kie_resolve.mjs', import.meta.url);
// The package's entry, as installed (VEK_KIE_MARSHALLER), or by its name.
const entry = process.env.VEK_KIE_MARSHALLER;
const { XML2PMML } = await import(entry ? new URL(`file://${entry}`).href : '@kie-tools/pmml-editor-marshaller');
for (const path of process.argv.slice(2)) {
  const pmml = XML2PMML(fs.readFileSync(path, 'utf8'));
  const fields = ((pmml.DataDictionary && pmml.DataDictionary.DataField) || []).map((f) => ({
    name: f.name, optype: f.optype, dataType: f.dataType, values: (f.Value || []).map((v) => v.value),
  }));
  console.log(JSON.stringify({ path, header: pmml.Header !== undefined, models: (pmml.models || []).map((m) => m._type), fields }));
}
