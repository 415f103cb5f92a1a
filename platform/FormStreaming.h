// SPDX-License-Identifier: MIT
// Form streaming: the reader and writer of form text, on the class registry
// (ClassRegistry.h).
//
// Form text:
//
//     object Form1: TForm1
//       Caption = 'Demo'            strings in quotes, '' for a quote, #13 codes, + joins
//       Width = 552                 integers (also $1F hex), floats 0.25, 1.5E-3
//       Color = clBtnFace           identifiers: enumeration members, named
//                                   integers (colours, cursors), True/False
//       ActiveControl = WinGL1      component references, resolved by name
//                                   after the whole form is read
//       OnCreate = FormCreate       events, by the name of a handler the
//                                   form bound (TForm::BindMethod)
//       object WinGL1: TWinGL       owned by the form; a control inside a
//         Capabilities = []         windowed control gets it as parent
//         ClearColor.Blue = 0.2     properties of a nested object
//         Anchors = [akLeft, akTop] sets
//       end
//       object ZIPFile1: TZIPFile
//         Entries = {0100000004000000  binary properties (DefineProperties),
//           61626364}                  hex bytes, may span lines
//       end
//     end
//
// Each object holds the objects of the children its component names
// (TComponent::GetChildren): a windowed control those of its controls, the
// root those of its other components.
#pragma once

#include <string>
#include <string_view>

#include "ClassRegistry.h"

// Reads form text into root: root's own properties from the top object
// (whose class must be root's registered class or a registered descendant
// name of it), the nested objects as components owned by root. References
// and events are resolved after the whole text is read, then Loaded runs on
// root and every component made, in reading order. A component made inside
// another's object gets it as its parent (SetParentComponent); events bind
// to the handlers root offers (FindMethod: those a form bound). Raises EFormError with
// sourceName and the line; on failure every component the text made is
// destroyed again.
void ReadComponentText(std::string_view text, const std::string& sourceName, TComponent& root);

// Writes root and the components it owns as form text. Properties holding
// their stream default are left out; binary properties are written only when
// they report data. Event names are those the reader bound (or BindEventName).
std::string WriteComponentText(TComponent& root);

// Records the handler name written for an event property of a component
// (the reader does this itself; TComponent::EventNames holds them).
void BindEventName(TComponent& component, const std::string& property, const std::string& handler);
