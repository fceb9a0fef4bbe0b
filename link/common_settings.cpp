#include "link/common_settings.h"

#include "link/eeprom_protocol.h"
#include "link/hex_codec.h"

namespace posmaint::link {

const std::array<CommonSetting, kCommonSettingCount> &commonSettings()
{
    static const std::array<CommonSetting, kCommonSettingCount> table{{
        {"打印浓度", 0x02,
         "低字节值是十六进制数，将其转换为十进制即可得到实际打印浓度值。建议使用计算器工具，开始 -> 程序 -> 附件 "
         "->计算器。KT10/KT20默认浓度值：110。",
         "KT10/KT20默认浓度值：110。注意：设定浓度值应小于130，浓度过高可能损坏打印头。"},
        {"纸张类型", 0x12, "低字节： 00 (连续纸)    01 (非连续纸)", "低字节： 0 (连续纸)    1 (非连续纸)"},
        {"串口波特率", 0x16,
         "低字节： 00 (9600bps)   01 (19200bps)   02 (38400bps)   03 (57600bps)          04 (4800bps)",
         "低字节： 0 (9600bps)   1 (19200bps)   2 (38400bps)   3 (57600bps)              4 (4800bps)"},
        {"切刀有效开关", 0x30, "低字节： 00 (切刀无效)    01 (切刀有效)", "低字节： 0 (切刀无效)    1 (切刀有效)"},
        {"打印右边距 ", 0x4A,
         "低字节值是十六进制数，将其转换为十进制即可得到实际打印右边距，单位(mm)"
         "，KT10默认右边距：1mm，KT20默认右边距：9mm。",
         "低字节： 单位(mm)，KT10默认右边距：1mm，KT20默认右边距：9mm。"},
        {"打印左边距", 0x4E,
         "低字节值是十六进制数，将其转换为十进制即可得到实际打印左边距，单位(mm)"
         "，KT10默认左边距：2mm，KT20默认左边距：7mm。",
         "低字节： 单位(mm)，KT10默认左边距：2mm，KT20默认左边距：7mm。"},
    }};
    return table;
}

std::string readCommandText(std::uint8_t commandByte) { return "1B 6A " + hexByte(commandByte, true); }

std::string writeCommandText(int row, int value)
{
    // The value in lower case, always two digits; the access code and the
    // address as the command table shows them.
    return "1B 73 " +
           formatHex({reinterpret_cast<const char *>(kAccessCode.data()), kAccessCode.size()}, {true, 0, false}) +
           hexByte(std::uint8_t(value & 0xFF), false) + " 00 " +
           hexByte(commonSettings()[std::size_t(row)].address, true);
}

} // namespace posmaint::link
