object Form1: TForm
  Left = 193
  Top = 111
  Width = 552
  Height = 385
  Caption = 'A GL window'#13'two lines'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Sans'
  Font.Style = []
  ActiveControl = WinGL1
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object WinGL1: TWinGL
    Left = 0
    Top = 0
    Width = 544
    Height = 358
    Align = alClient
    Cursor = crCross
    GLMode = glAutomatic
    Capabilities = []
    ClearBuffers = [COLOR_BUFFER_BIT, DEPTH_BUFFER_BIT]
    ClearColor.Blue = 0.2
    ClearDepth = 1
    DepthFunc = LEQUAL
    ShadeModel = FLAT
    YFieldOfView = 45
    ZNear = 1
    ZFar = 800
    TabOrder = 0
    object Panel: TWinControl
      Anchors = [akRight, akBottom]
    end
  end
  object ApplicationEvents1: TApplicationEvents
  end
end
