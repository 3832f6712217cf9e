#include "sources/speech_model_check.h"

#include "sources/speech_failure.h"

#include "foundation/file_error_reason_qt.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdint>
#include <functional>

namespace vantrel::sources {

namespace {

[[noreturn]] void refuse(const QString& what)
{
    throw SpeechFailure(QStringLiteral("Модель распознавания не подходит: %1").arg(what));
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Protobuf wire format over a file, reading only what is asked for and seeking past the rest,
// so a model of hundreds of megabytes costs a few small reads.
class ProtoFile
{
public:
    explicit ProtoFile(const QString& path)
        : m_file(path)
        , m_name(fileName(path))
    {
        if (!m_file.open(QIODevice::ReadOnly))
            refuse(QStringLiteral("файл %1 не читается (%2)").arg(m_name, foundation::fileErrorReason(m_file, false)));
    }

    qint64 size() const { return m_file.size(); }

    // Calls visit(field, wire type, end of its value) for each field of the message that ends at
    // end; visit reads the value or leaves it, and the walk goes on after it either way.
    void walk(qint64 end, const std::function<void(uint32_t, int, qint64)>& visit)
    {
        while (m_file.pos() < end) {
            const uint64_t key = varint(end);
            const uint32_t field = uint32_t(key >> 3);
            const int wire = int(key & 7);
            // Protobuf has no field 0: zeros here are a broken copy's tail, not data.
            if (field == 0)
                broken();
            qint64 valueEnd = 0;
            switch (wire) {
            case 0: {
                const qint64 start = m_file.pos();
                varint(end);
                valueEnd = m_file.pos();
                seek(start, end);
                break;
            }
            case 1: valueEnd = m_file.pos() + 8; break;
            case 5: valueEnd = m_file.pos() + 4; break;
            case 2: {
                const uint64_t length = varint(end);
                if (length > uint64_t(end - m_file.pos()))
                    broken();
                valueEnd = m_file.pos() + qint64(length);
                break;
            }
            default: broken();
            }
            if (valueEnd > end)
                broken();
            visit(field, wire, valueEnd);
            seek(valueEnd, end);
        }
    }

    uint64_t varint(qint64 end)
    {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            char byte = 0;
            if (m_file.pos() >= end || !m_file.getChar(&byte))
                broken();
            value |= uint64_t(uint8_t(byte) & 0x7f) << shift;
            if (!(uint8_t(byte) & 0x80))
                return value;
        }
        broken();
    }

    std::string bytes(qint64 end)
    {
        static constexpr qint64 kLongest = 1 << 20; // metadata texts and names are short
        const qint64 length = end - m_file.pos();
        if (length > kLongest)
            broken();
        const QByteArray data = m_file.read(length);
        if (data.size() != length)
            broken();
        return data.toStdString();
    }

    [[noreturn]] void broken() { refuse(QStringLiteral("файл %1 не разбирается как модель ONNX").arg(m_name)); }

private:
    void seek(qint64 to, qint64 end)
    {
        if (to > end || !m_file.seek(to))
            broken();
    }

    QFile m_file;
    QString m_name;
};

// Fields of onnx.proto that the checks read.
constexpr uint32_t kModelGraph = 7;
constexpr uint32_t kModelMetadata = 14;
constexpr uint32_t kEntryKey = 1;
constexpr uint32_t kEntryValue = 2;
constexpr uint32_t kGraphOutput = 12;
constexpr uint32_t kValueInfoType = 2;
constexpr uint32_t kTypeTensor = 1;
constexpr uint32_t kTensorShape = 2;
constexpr uint32_t kShapeDim = 1;
constexpr uint32_t kDimValue = 1;

// sherpa-onnx reads these with atoi and refuses a missing, empty or negative value.
std::optional<long long> metadataNumber(const std::map<std::string, std::string>& metadata, const char* key,
                                        const QString& encoder, bool required)
{
    const auto it = metadata.find(key);
    if (it == metadata.end() || it->second.empty()) {
        if (required)
            refuse(QStringLiteral("в метаданных %1 нет «%2»").arg(encoder, QLatin1String(key)));
        return std::nullopt;
    }
    bool ok = false;
    const long long value = QString::fromStdString(it->second).trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > INT32_MAX)
        refuse(QStringLiteral("«%1» в метаданных %2 — не целое число не меньше 0: «%3»")
                   .arg(QLatin1String(key), encoder, QString::fromStdString(it->second)));
    return value;
}

struct TokenTable {
    int distinctIds = 0;
    std::optional<long long> blankId;
};

// The tokens file as sherpa-onnx reads it: a line is "<symbol> <id>" or a bare id (the symbol
// then is a space); any other line ends the process there.
TokenTable readTokens(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("файл %1 не читается (%2)").arg(fileName(path), foundation::fileErrorReason(file, false)));
    TokenTable table;
    QSet<long long> ids;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool ok = false;
        const long long id = parts.size() <= 2 ? parts.last().toLongLong(&ok) : 0;
        if (!ok)
            refuse(QStringLiteral("строка %1 файла %2 — не «знак номер»").arg(lineNumber).arg(fileName(path)));
        ids.insert(id);
        if (parts.size() == 2 && parts.first() == "<blk>" && !table.blankId)
            table.blankId = id;
    }
    table.distinctIds = int(ids.size());
    return table;
}

} // namespace

namespace Internal {

std::map<std::string, std::string> onnxMetadata(const QString& path)
{
    ProtoFile file(path);
    std::map<std::string, std::string> metadata;
    file.walk(file.size(), [&](uint32_t field, int wire, qint64 end) {
        if (field != kModelMetadata || wire != 2)
            return;
        std::string key;
        std::string value;
        file.walk(end, [&](uint32_t entryField, int entryWire, qint64 entryEnd) {
            if (entryWire != 2)
                return;
            if (entryField == kEntryKey)
                key = file.bytes(entryEnd);
            else if (entryField == kEntryValue)
                value = file.bytes(entryEnd);
        });
        metadata.emplace(std::move(key), std::move(value));
    });
    return metadata;
}

std::vector<std::optional<long long>> onnxFirstOutputShape(const QString& path)
{
    ProtoFile file(path);
    std::vector<std::optional<long long>> shape;
    bool graphSeen = false;
    bool outputSeen = false;
    // Descends along one field of each level and leaves everything else unread.
    const auto into = [&](qint64 end, uint32_t wanted, const std::function<void(qint64)>& inside) {
        file.walk(end, [&](uint32_t field, int wire, qint64 valueEnd) {
            if (field == wanted && wire == 2)
                inside(valueEnd);
        });
    };
    into(file.size(), kModelGraph, [&](qint64 graphEnd) {
        graphSeen = true;
        file.walk(graphEnd, [&](uint32_t field, int wire, qint64 outputEnd) {
            if (field != kGraphOutput || wire != 2 || outputSeen)
                return;
            outputSeen = true;
            into(outputEnd, kValueInfoType, [&](qint64 typeEnd) {
                into(typeEnd, kTypeTensor, [&](qint64 tensorEnd) {
                    into(tensorEnd, kTensorShape, [&](qint64 shapeEnd) {
                        into(shapeEnd, kShapeDim, [&](qint64 dimEnd) {
                            std::optional<long long> value;
                            file.walk(dimEnd, [&](uint32_t dimField, int dimWire, qint64) {
                                if (dimField == kDimValue && dimWire == 0)
                                    value = (long long)file.varint(dimEnd);
                            });
                            shape.push_back(value);
                        });
                    });
                });
            });
        });
    });
    if (!graphSeen || !outputSeen)
        file.broken();
    return shape;
}

} // namespace Internal

void checkSpeechModel(const media::SpeechModelPaths& model)
{
    const QString encoder = fileName(model.encoder);
    const auto metadata = Internal::onnxMetadata(model.encoder);
    const long long vocabSize = *metadataNumber(metadata, "vocab_size", encoder, true);
    metadataNumber(metadata, "subsampling_factor", encoder, true);
    metadataNumber(metadata, "pred_rnn_layers", encoder, true);
    metadataNumber(metadata, "pred_hidden", encoder, true);
    metadataNumber(metadata, "is_giga_am", encoder, false);
    metadataNumber(metadata, "feat_dim", encoder, false);
    const long long tokenCount = vocabSize + 1; // vocab_size leaves out the blank

    const QString tokens = fileName(model.tokens);
    const TokenTable table = readTokens(model.tokens);
    if (!table.blankId)
        refuse(QStringLiteral("в %1 нет знака <blk>").arg(tokens));
    if (*table.blankId != tokenCount - 1)
        refuse(QStringLiteral("<blk> в %1 под номером %2, а должен быть последним, %3")
                   .arg(tokens).arg(*table.blankId).arg(tokenCount - 1));
    if (table.distinctIds != tokenCount)
        refuse(QStringLiteral("в %1 знаков %2, а по метаданным %3 их %4")
                   .arg(tokens).arg(table.distinctIds).arg(encoder).arg(tokenCount));

    if (!QFileInfo(model.decoder).isFile())
        refuse(QStringLiteral("нет файла %1").arg(model.decoder));
    // Of the decoder sherpa-onnx reads nothing it would die over; it must still read as a model
    // (whole fields, a graph with an output), or ONNX Runtime refuses it inside the library.
    Internal::onnxFirstOutputShape(model.decoder);

    // A transducer with durations (its url names tdt) has them after the tokens.
    const auto url = metadata.find("url");
    const bool durations = url != metadata.end() && url->second.find("tdt") != std::string::npos;
    const QString joiner = fileName(model.joiner);
    const auto shape = Internal::onnxFirstOutputShape(model.joiner);
    if (shape.empty() || !shape.back())
        refuse(QStringLiteral("у выхода %1 нет постоянной длины").arg(joiner));
    const long long outputs = *shape.back();
    if (durations ? outputs <= tokenCount : outputs != tokenCount)
        refuse(QStringLiteral("выход %1 длиной %2, а знаков %3").arg(joiner).arg(outputs).arg(tokenCount));
}

} // namespace vantrel::sources
