#include "internal/vpnclient/notice.h"

namespace vpnclient {

const std::string_view kRiskNotice =
    "岚栖数码 VPN 准入 · Corvane gatepass\n"
    "============================================================\n"
    "你将运行 Corvane 提供的本地程序。对你而言，它可能是不可信的。\n"
    "获得准入接口访问权限的代价，是信任一段会在本机执行的代码。\n"
    "请先核对官网 SHA256 并审阅源代码；不信任时请立即退出。\n"
    "客户端未做平台签名/公证，请保留系统保护并自行确认来源。\n"
    "\n"
    "执行本程序后会直接访问准入接口，不再要求手动确认。\n"
    "本程序只读取并提交：系统/架构、主机名、\n"
    "当前用户名/显示名、UID/GID、uname（Windows 为系统版本）。\n"
    "服务器还会记录实际来源 IP；记录仅保留最近 1 小时。\n"
    "游客只看脱敏摘要；员工登录后可查看自己的完整准入记录。\n"
    "Linux/macOS 会执行固定的只读 uname 命令。不提权、不改网络、\n"
    "不安装服务、不读取私人文件，也不接受或执行远程下发命令。\n"
    "内嵌 mTLS 客户端密钥可被提取，不等同于员工身份或程序完整性。\n"
    "此程序仅访问固定准入接口，不建立 VPN 隧道。Ctrl+C 可随时退出。\n"
    "============================================================";

const std::string_view kUsage =
    "\n"
    "用法：直接运行 gatepass，自动建立 mTLS 连接后输入员工账号。\n"
    "--version 查看版本；--help 查看风险说明。";

const std::string_view kMissingBundleMessage =
    "此构建未配置准入凭据，请从岚栖数码 VPN 准入页面下载正式版本。";

const std::string_view kUnsupportedArgumentMessage = "不支持此参数；使用 --help 查看说明。";

const std::string_view kFailurePrefix = "准入失败：";

const std::string_view kPressEnterToClose = "按回车键关闭此窗口。";

}  // namespace vpnclient
