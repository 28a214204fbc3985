/*
 * Gathers the computer's model, chip, system and kernel release into one value and turns it into
 * JSON.
 */
#include "stats/machine_description.h"

#include "platform/machine_info.h"
#include "wire/printable.h"

namespace tessaranth {

MachineDescription MachineDescription::read(const Roots& roots) {
  MachineDescription description;
  // The qualifier is needed: inside this class, modelName alone would name the field.
  description.modelName = tessaranth::modelName(roots.dmi);
  if (description.modelName) description.model = *description.modelName;
  if (auto chip = cpuModelName(roots.proc)) description.chip = std::move(*chip);
  if (auto os = osPrettyName(roots.system)) description.os = std::move(*os);
  description.build = kernelRelease();
  return description;
}

const MachineDescription& MachineDescription::current() {
  // Read on the first call and kept until the process ends, so later changes do not show.
  static const MachineDescription description = read();
  return description;
}

JsonValue MachineDescription::json() const {
  JsonValue object = JsonValue::object();
  object["model"] = printable(model);
  // An unset optional leaves its key out; model, chip and os are written in every case.
  if (modelName) object["modelName"] = printable(*modelName);
  object["chip"] = printable(chip);
  object["os"] = printable(os);
  if (build) object["build"] = printable(*build);
  return object;
}

}  // namespace tessaranth
