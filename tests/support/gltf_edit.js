// Makes an edited version of a glTF file with gltf-transform, as a person
// editing a model would: node gltf_edit.js IN OUT EDIT [ARG]. NODE_PATH must
// reach @gltf-transform/core. Edits:
//   copy                  no change (gltf-transform's own layout)
//   material-color R      the first material's base colour becomes (R, 0, 0, 1)
//   add-node NAME         a new node NAME in the first scene
//   translate NAME X      node NAME moves to (X, 0, 0)
//   delete-node NAME      node NAME goes (with its children)
//   scale-positions F     every POSITION attribute is multiplied by F (new BIN bytes)
'use strict';
const { NodeIO } = require('@gltf-transform/core');

async function main() {
  const [input, output, edit, arg] = process.argv.slice(2);
  const io = new NodeIO();
  const doc = await io.read(input);
  const root = doc.getRoot();
  const node = (name) => {
    const found = root.listNodes().find((n) => n.getName() === name);
    if (!found) throw new Error(`no node named ${name}`);
    return found;
  };
  switch (edit) {
    case 'copy':
      break;
    case 'material-color':
      root.listMaterials()[0].setBaseColorFactor([Number(arg), 0, 0, 1]);
      break;
    case 'add-node':
      root.listScenes()[0].addChild(doc.createNode(arg).setTranslation([0, 1, 0]));
      break;
    case 'translate': {
      const [name, x] = arg.split('=');
      node(name).setTranslation([Number(x), 0, 0]);
      break;
    }
    case 'delete-node':
      node(arg).dispose();
      break;
    case 'scale-positions':
      for (const mesh of root.listMeshes()) {
        for (const prim of mesh.listPrimitives()) {
          const pos = prim.getAttribute('POSITION');
          const array = pos.getArray().slice();
          for (let i = 0; i < array.length; i++) array[i] *= Number(arg);
          pos.setArray(array);
        }
      }
      break;
    default:
      throw new Error(`unknown edit ${edit}`);
  }
  await io.write(output, doc);
}
main().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
