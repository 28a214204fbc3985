#include "support/crafted_h264.h"

namespace tessaranth::test {
namespace {

// Writes the bits of one unit's payload, then the stop bit, and escapes it as a unit.
class BitWriter {
 public:
  void bits(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void ue(unsigned value) {
    const unsigned coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    bits(0, length);
    bits(coded, length + 1);
  }
  void se(int value) { ue(value <= 0 ? static_cast<unsigned>(-2 * value) : 2u * value - 1); }

  // The header byte, then the payload with emulation prevention and the trailing bits.
  Bytes unit(std::uint8_t header) {
    bit(1);
    while (count_ % 8) bit(0);
    Bytes out{header};
    int zeros = 0;
    for (std::uint8_t b : raw_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void bit(unsigned b) {
    if (count_ % 8 == 0) raw_.push_back(0);
    if (b) raw_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  Bytes raw_;
  int count_ = 0;
};

}  // namespace

CraftedH264 craftH264(int widthInMacroblocks, int heightInMacroblocks) {
  CraftedH264 out;
  BitWriter sps;
  sps.bits(66, 8);    // baseline profile
  sps.bits(0xC0, 8);  // constraint sets 0 and 1
  sps.bits(51, 8);    // level 5.1
  sps.ue(0);          // seq_parameter_set_id
  sps.ue(0);          // log2_max_frame_num_minus4
  sps.ue(2);          // pic_order_cnt_type
  sps.ue(1);          // max_num_ref_frames
  sps.bits(0, 1);     // gaps_in_frame_num_value_allowed_flag
  sps.ue(static_cast<unsigned>(widthInMacroblocks - 1));
  sps.ue(static_cast<unsigned>(heightInMacroblocks - 1));
  sps.bits(1, 1);  // frame_mbs_only_flag
  sps.bits(1, 1);  // direct_8x8_inference_flag
  sps.bits(0, 1);  // frame_cropping_flag
  sps.bits(0, 1);  // vui_parameters_present_flag
  out.sps = sps.unit(0x67);

  BitWriter pps;
  pps.ue(0);       // pic_parameter_set_id
  pps.ue(0);       // seq_parameter_set_id
  pps.bits(0, 1);  // entropy_coding_mode_flag (CAVLC)
  pps.bits(0, 1);  // bottom_field_pic_order_in_frame_present_flag
  pps.ue(0);       // num_slice_groups_minus1
  pps.ue(0);       // num_ref_idx_l0_default_active_minus1
  pps.ue(0);       // num_ref_idx_l1_default_active_minus1
  pps.bits(0, 1);  // weighted_pred_flag
  pps.bits(0, 2);  // weighted_bipred_idc
  pps.se(0);       // pic_init_qp_minus26
  pps.se(0);       // pic_init_qs_minus26
  pps.se(0);       // chroma_qp_index_offset
  pps.bits(1, 1);  // deblocking_filter_control_present_flag
  pps.bits(0, 1);  // constrained_intra_pred_flag
  pps.bits(0, 1);  // redundant_pic_cnt_present_flag
  out.pps = pps.unit(0x68);

  BitWriter slice;
  slice.ue(0);       // first_mb_in_slice
  slice.ue(7);       // slice_type: I, every slice of the picture
  slice.ue(0);       // pic_parameter_set_id
  slice.bits(0, 4);  // frame_num
  slice.ue(0);       // idr_pic_id
  slice.bits(0, 1);  // no_output_of_prior_pics_flag
  slice.bits(0, 1);  // long_term_reference_flag
  slice.se(0);       // slice_qp_delta
  slice.ue(1);       // disable_deblocking_filter_idc
  slice.ue(0);       // the first macroblock's type; the rest is missing
  out.idrSlice = slice.unit(0x65);
  return out;
}

}  // namespace tessaranth::test
