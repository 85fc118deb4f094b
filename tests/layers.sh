#!/bin/bash
# The layers of src/: each folder includes only itself and the folders above
# it in this order; the two programs (app/cli and app/window) are both at the
# top and do not include each other. Qt Widgets belongs to app/window
# alone. Any folder-level include cycle fails too.
#
#   layers.sh <src directory>
set -u
src=${1:?usage: layers.sh <src directory>}
cd "$src" || exit 2

declare -A rank=(
  [base]=0 [image]=1 [image/formats]=2 [image/metafile]=3 [image/kinds]=4 [spot]=5 [batch]=6 [report]=7
  [app/cli]=8 [app/window]=8
)
widgets='^#include <(QtWidgets/[A-Za-z]+|Q(Widget|Dialog|Application|MainWindow|PushButton|ToolButton|RadioButton|CheckBox|AbstractButton|LineEdit|TextEdit|PlainTextEdit|Label|MessageBox|FileDialog|ColorDialog|InputDialog|ProgressDialog|DialogButtonBox|Layout|BoxLayout|HBoxLayout|VBoxLayout|GridLayout|FormLayout|StackedLayout|SpinBox|DoubleSpinBox|ComboBox|Slider|ScrollArea|ScrollBar|Frame|GroupBox|TabWidget|StackedWidget|Splitter|Menu|MenuBar|ToolBar|StatusBar|ProgressBar|ListWidget|TreeWidget|TableWidget|ListView|TreeView|TableView|DockWidget|SizePolicy|Style|StyleFactory|SystemTrayIcon|Wizard))>'

failures=0
edges=()
while IFS= read -r file; do
  folder=$(dirname "$file")
  folder=${folder#./}
  if [[ -z ${rank[$folder]+set} ]]; then
    echo "$file: folder $folder has no place in the layers"
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r line; do
    if [[ $line =~ ^#include\ \"([^\"]+)\" ]]; then
      used=$(dirname "${BASH_REMATCH[1]}")
      if [[ -z ${rank[$used]+set} ]]; then
        echo "$file: includes ${BASH_REMATCH[1]} from outside the layers"
        failures=$((failures + 1))
      elif [[ $used != "$folder" ]]; then
        edges+=("$folder $used")
        if ((rank[$used] >= rank[$folder])); then
          echo "$file: $folder includes ${BASH_REMATCH[1]} of $used, which is not below it"
          failures=$((failures + 1))
        fi
      fi
    elif [[ $folder != app/window && $line =~ $widgets ]]; then
      echo "$file: Qt Widgets outside app/window: $line"
      failures=$((failures + 1))
    fi
  done < <(grep -E '^#include' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)

# Folder-level cycles, whatever the order above says.
if ((${#edges[@]} > 0)) && ! printf '%s\n' "${edges[@]}" | sort -u | tsort > /dev/null 2>&1; then
  echo "the folders include each other in a cycle:"
  printf '%s\n' "${edges[@]}" | sort -u | tsort 2>&1 > /dev/null | sed 's/^/  /'
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures layer rule(s) broken"
  exit 1
fi
echo "layers kept: $(printf '%s\n' "${edges[@]}" | sort -u | wc -l) folder dependencies, all downward"
