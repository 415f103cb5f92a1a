// SPDX-License-Identifier: MIT
// Reading and writing form text through the class and property registries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FormStreaming.h"
#include "platform/Forms.h"

namespace {

// The order must match the name lists in Publish. The values also serve as bit numbers in a set:
// flSweet is bit 0, flBitter bit 2.
enum TFlavour : uint8_t { flSweet, flSour, flBitter };

// A component with a property of every kind, and a binary property that
// holds a byte string.
class TSample : public TComponent {
  public:
    explicit TSample(TComponent* owner) : TComponent(owner) {}
    // The starting value must equal the default given in Publish. The writer leaves out a property
    // that holds its default, so a reader relies on the constructor to supply it.
    int32_t Count = 7;
    bool Enabled = true;
    double Ratio = 0;
    float Weight = 0;
    std::string Label;
    TFlavour Flavour = flSweet;
    uint32_t Flavours = 0;
    TColor Tint = clBlack;
    // Not owned. The reader fills it in by component name, which may belong to an object further
    // down in the text.
    TSample* Partner = nullptr;
    TNotifyEvent OnChange;
    TFont& Font() { return font_; }
    std::string Blob;
    std::vector<std::string> loadedPartners;

    // Records the partner's name as it is when Loaded runs, or "-" if there is none, so a test can
    // tell whether references were resolved by then.
    void Loaded() override {
        TComponent::Loaded();
        loadedPartners.push_back(Partner != nullptr ? Partner->Name() : "-");
    }
    // The reader callback, the writer callback and a flag saying whether there is anything to
    // write. The format is a 4-byte length followed by that many bytes, so "abc" is 03000000
    // 616263.
    void DefineProperties(TFiler& filer) override {
        filer.DefineBinaryProperty(
            "Blob",
            [this](TStream& s) {
                Blob.resize(static_cast<size_t>(s.ReadUInt32()));
                // Throws when the data is shorter than its length says; the form reader reports
                // that with the file and line of the property.
                s.ReadBuffer(Blob.data(), static_cast<int64_t>(Blob.size()));
            },
            [this](TStream& s) {
                s.WriteUInt32(static_cast<uint32_t>(Blob.size()));
                s.WriteBuffer(Blob.data(), static_cast<int64_t>(Blob.size()));
            },
            !Blob.empty());
    }
    // Lists the properties that form text may name, each tied to a member. A name that is not
    // published is a fault when read.
    static void Publish(TPublisher<TSample>& p) {
        p.Field("Count", &TSample::Count).Default(7);
        p.Field("Enabled", &TSample::Enabled).Default(1);
        p.Field("Ratio", &TSample::Ratio);
        p.Field("Weight", &TSample::Weight);
        p.Field("Label", &TSample::Label);
        // The names stand in the order of the enumerators, since a name's position gives its
        // value.
        p.Enum("Flavour", &TSample::Flavour, {"flSweet", "flSour", "flBitter"}).Default(flSweet);
        p.Set("Flavours", &TSample::Flavours, {"flSweet", "flSour", "flBitter"});
        // Lets the text use a colour name such as clRed as well as a number such as $00FF8000.
        p.Field("Tint", &TSample::Tint).Idents(ColorIdents());
        p.Reference("Partner", &TSample::Partner);
        // The font is reached through its accessor, and its own properties are written with a dot,
        // as in Font.Name.
        p.Object("Font", &TSample::Font, "TFont");
        p.Field("OnChange", &TSample::OnChange);
    }

  private:
    TFont font_;
};

class TSampleForm : public TForm {
  public:
    explicit TSampleForm(TComponent* owner) : TForm(owner) {
        BindComponent("First", First);
        BindMethod("SampleChange", this, &TSampleForm::SampleChange);
        BindMethod("FormCreate", this, &TSampleForm::FormCreate);
        // Bound with a signature that OnChange does not have, so that one of the fault cases can
        // ask for a handler that exists but does not fit.
        BindMethod("SomethingElse", this, &TSampleForm::SomethingElse);
    }
    TSample* First = nullptr;
    std::vector<std::string> calls;
    // The cast relies on the sender being a component, which holds as the event belongs to
    // TSample.
    void SampleChange(TObject* sender) {
        calls.push_back("SampleChange " + static_cast<TComponent*>(sender)->Name());
    }
    void FormCreate(TObject*) { calls.push_back("FormCreate"); }
    void SomethingElse(TObject*, char&) {}
};

class FormStreamTest : public ::testing::Test {
  protected:
    // Runs once for the suite, before the first form is read; the reader can only create classes
    // registered under the name in the text.
    static void SetUpTestSuite() {
        RegisterClass<TSample, TComponent>("TSample");
        RegisterClass<TSampleForm, TForm>("TSampleForm");
    }
};

// Shows each form of value once. In the caption '' is a single quote, #13 a carriage return, and
// the + joins the string on the next line. First and Second refer to each other, so one reference
// always points forward.
const char* const kSampleForm = R"(object SampleForm: TSampleForm
  Left = 10
  Width = 300
  Height = 200
  Caption = 'It''s a'#13'form' +
    ' (two lines)'
  Color = clBtnFace
  Font.Height = -11
  Font.Style = [fsBold]
  OnCreate = FormCreate
  object First: TSample
    Count = -3
    Enabled = False
    Ratio = 2.5E-3
    Weight = 0.2
    Label = 'one'
    Flavour = flBitter
    Flavours = [flSweet, flBitter]
    Tint = $00FF8000
    Partner = Second
    Font.Name = 'Mono'
    OnChange = SampleChange
    Blob = {
      03000000
      616263}
  end
  object Second: TSample
    Partner = First
    Tint = clRed
  end
  object Panel: TWinControl
    Width = 100
    object Inner: TGraphicControl
      Left = 4
      Anchors = [akRight]
    end
  end
end
)";

TEST_F(FormStreamTest, ReadsEveryKindOfValueAndResolvesReferencesBeforeLoaded) {
    TSampleForm form(nullptr);
    form.ReadForm(kSampleForm, "sample.dfm");
    EXPECT_EQ(form.Name(), "SampleForm");
    EXPECT_EQ(form.Left(), 10);
    EXPECT_EQ(form.Width(), 300);
    EXPECT_EQ(form.Caption, "It's a\rform (two lines)");
    // A set is held as bits, so [fsBold] alone is 1 << fsBold.
    EXPECT_EQ(form.Font().Style(), 1 << fsBold);
    ASSERT_NE(form.First, nullptr);
    TSample& first = *form.First;
    EXPECT_EQ(first.Count, -3);
    EXPECT_FALSE(first.Enabled);
    EXPECT_EQ(first.Ratio, 2.5e-3);
    // Compared with 0.2f, as the member is a float and the double 0.2 is a different number.
    EXPECT_EQ(first.Weight, 0.2f);
    EXPECT_EQ(first.Label, "one");
    EXPECT_EQ(first.Flavour, flBitter);
    // flSweet and flBitter are bits 0 and 2: 1 + 4 = 5.
    EXPECT_EQ(first.Flavours, 5u);
    EXPECT_EQ(first.Tint, 0x00FF8000);
    EXPECT_EQ(first.Font().Name(), "Mono");
    EXPECT_EQ(first.Blob, "abc");
    auto* second = dynamic_cast<TSample*>(form.FindComponent("Second"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Tint, clRed);
    EXPECT_EQ(first.Partner, second) << "a reference to a component read later";
    // Loaded runs once the whole form is read, references resolved.
    EXPECT_EQ(first.loadedPartners, (std::vector<std::string>{"Second"}));
    // Had Loaded run as each object ended, First would have recorded "-", because Second did not
    // exist yet.
    EXPECT_EQ(second->loadedPartners, (std::vector<std::string>{"First"}));
    EXPECT_FALSE(first.IsLoading());

    // Controls get the windowed control around them as their parent.
    auto* panel = dynamic_cast<TWinControl*>(form.FindComponent("Panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Parent(), &form);
    ASSERT_EQ(panel->ControlCount(), 1);
    EXPECT_EQ(panel->Controls(0)->Name(), "Inner");
    // Only akRight is set: the list in the text replaces the control's default anchors and does
    // not add to them.
    EXPECT_EQ(panel->Controls(0)->Anchors(), 1 << akRight);

    ASSERT_TRUE(first.OnChange);
    first.OnChange(&first);
    // FormCreate comes last in the list below, so reading the form only connects OnCreate and
    // leaves calling it to DoCreate.
    form.DoCreate();
    EXPECT_EQ(form.calls, (std::vector<std::string>{"SampleChange First", "FormCreate"}));
}

TEST_F(FormStreamTest, WriterLeavesDefaultsOutAndRoundTrips) {
    TSampleForm form(nullptr);
    form.ReadForm(kSampleForm, "sample.dfm");
    std::string text = WriteComponentText(form);
    // Second holds its defaults except Partner and Tint; its empty blob is
    // not written, First's is.
    size_t second = text.find("object Second: TSample");
    ASSERT_NE(second, std::string::npos);
    // Cuts out the text from the header of Second to the first end after it, so the searches below
    // cannot match lines of First.
    std::string secondBlock = text.substr(second, text.find("end", second) - second);
    EXPECT_EQ(secondBlock.find("Count"), std::string::npos);
    EXPECT_EQ(secondBlock.find("Enabled"), std::string::npos);
    // The equals sign is part of the search so that a line for Flavours would not be taken for
    // Flavour.
    EXPECT_EQ(secondBlock.find("Flavour ="), std::string::npos);
    EXPECT_EQ(secondBlock.find("Blob"), std::string::npos);
    EXPECT_NE(secondBlock.find("Tint = clRed"), std::string::npos);
    EXPECT_NE(text.find("Blob = {\n"), std::string::npos);
    // Written through a double, the float would come out with extra digits, since 0.2f is not
    // exactly 0.2.
    EXPECT_NE(text.find("Weight = 0.2\n"), std::string::npos)
        << "single floats in their shortest form";
    EXPECT_NE(text.find("OnChange = SampleChange"), std::string::npos);

    TSampleForm again(nullptr);
    again.ReadForm(text, "written.dfm");
    // Writing the form that was read from the written text must give the same text, which also
    // covers properties not checked one by one.
    EXPECT_EQ(WriteComponentText(again), text);
    EXPECT_EQ(again.First->Blob, "abc");
    EXPECT_EQ(again.Caption, form.Caption);
}

TEST_F(FormStreamTest, FaultsNameFileAndLineAndLeaveNoComponents) {
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"object F: TSampleForm\n  object X: TNoSuchClass\n  end\nend\n", 2,
         "unknown class TNoSuchClass"},
        {"object F: TSampleForm\n  object First: TSample\n    Colour = 3\n  end\nend\n", 3,
         "unknown property Colour"},
        {"object F: TSampleForm\n  object First: TSample\n    Font.Size = 3\n  end\nend\n", 3,
         "unknown property Font.Size"},
        {"object F: TSampleForm\n  object First: TSample\n    Flavour = flSalty\n  end\nend\n", 3,
         "no member flSalty"},
        {"object F: TSampleForm\n  object First: TSample\n    Enabled = 1\n  end\nend\n", 3,
         "True or False"},
        {"object F: TSampleForm\n  object First: TSample\n    Count = 99999999999\n  end\nend\n", 3,
         "out of range"},
        {"object F: TSampleForm\n  object First: TSample\n    Label = 'open\n  end\nend\n", 3,
         "unterminated string"},
        {"object F: TSampleForm\n  object First: TSample\n    Blob = {0300\n", 3,
         "unterminated binary"},
        {"object F: TSampleForm\n  object First: TSample\n    Blob = {030}\n  end\nend\n", 3,
         "odd number"},
        {"object F: TSampleForm\n  object First: TSample\n    Blob = {02000000}\n  end\nend\n", 3,
         "Stream read error"},
        {"object F: TSampleForm\n  object First: TSample\n    Partner = Nobody\n  end\nend\n", 3,
         "unknown component Nobody"},
        {"object F: TSampleForm\n  object First: TSample\n    OnChange = Missing\n  end\nend\n", 3,
         "unknown event handler Missing"},
        {"object F: TSampleForm\n  object First: TSample\n    OnChange = SomethingElse\n  "
         "end\nend\n",
         3, "does not fit"},
        {"object F: TSampleForm\n  object First: TSample\n    Count = 1\n", 4,
         "unterminated object First"},
        {"object F: TSampleForm\n  object First: TSample\n  end\n  object first: TSample\n  "
         "end\nend\n",
         4, "already exists"},
        {"object F: TOtherForm\nend\n", 1, "not a TSampleForm"},
        {"object F: TSampleForm\nend\n", 1, "no component First"},
    };
    for (const Case& c : cases) {
        // A fresh form for each case, so nothing left by one fault can affect the next.
        TSampleForm form(nullptr);
        try {
            form.ReadForm(c.text, "bad.dfm");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EFormError& e) {
            EXPECT_EQ(e.File, "bad.dfm");
            EXPECT_EQ(e.Line, c.line) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Most cases fail after First has been created. The reader has to destroy what it made,
        // reset the bound pointer, which would otherwise dangle, and clear the loading flag.
        EXPECT_EQ(form.ComponentCount(), 0) << c.text;
        EXPECT_EQ(form.First, nullptr);
        EXPECT_FALSE(form.IsLoading());
    }
}

TEST_F(FormStreamTest, LayoutWaitsForTheWholeFormSoAnchorsKeepTheirDesignDistances) {
    // Corner is designed 4 pixels from the right and bottom of a 100 by 50 panel: 100 - 80 - 16
    // and 50 - 30 - 16. First is there because the form binds it and a form without it is refused.
    const char* text = R"(object SampleForm: TSampleForm
  Width = 300
  Height = 200
  object Panel: TWinControl
    Width = 100
    Height = 50
    Align = alClient
    object Corner: TGraphicControl
      Left = 80
      Top = 30
      Width = 16
      Height = 16
      Anchors = [akRight, akBottom]
    end
  end
  object First: TSample
  end
end
)";
    TSampleForm form(nullptr);
    form.ReadForm(text, "layout.dfm");
    auto* panel = dynamic_cast<TWinControl*>(form.FindComponent("Panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Width(), 300);
    EXPECT_EQ(panel->Height(), 200);
    TControl* corner = panel->Controls(0);
    // 300 - 4 - 16 = 280, and 200 - 4 - 16 = 180 for the top. If the panel had been aligned before
    // Corner was read, the distance would have been taken from a width of 300 and Corner would
    // have stayed at 80.
    EXPECT_EQ(corner->Left(), 280) << "4 pixels from the right edge, as designed";
    EXPECT_EQ(corner->Top(), 180);
}

TEST_F(FormStreamTest, DeepNestingIsRefusedNotRecursed) {
    std::string text = "object F: TSampleForm\n";
    // No object is closed with an end line, so each one is nested in the one before, 200 deep.
    for (int i = 0; i < 200; ++i) text += "object P" + std::to_string(i) + ": TWinControl\n";
    TSampleForm form(nullptr);
    EXPECT_THROW(form.ReadForm(text, "deep.dfm"), EFormError);
    // The components created before the error must be gone as well.
    EXPECT_EQ(form.ComponentCount(), 0);
}

}  // namespace
