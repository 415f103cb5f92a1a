object ClearForm: TClearForm
  Left = 100
  Top = 100
  Width = 320
  Height = 240
  Caption = 'Kynema: clear colour'
  ActiveControl = WinGL1
  object WinGL1: TWinGL
    Left = 0
    Top = 0
    Width = 320
    Height = 240
    Align = alClient
    Cursor = crCross
    GLMode = glAutomatic
    ClearColor.Red = 0.1
    ClearColor.Green = 0.3
    ClearColor.Blue = 0.6
    ClearColor.Alpha = 1
    ClearDepth = 1
    YFieldOfView = 45
    ZNear = 1
    ZFar = 100
    OnPaint = WinGL1Paint
    OnKeypress = WinGL1Keypress
  end
  object ApplicationEvents1: TApplicationEvents
    OnIdle = ApplicationEvents1Idle
  end
end
